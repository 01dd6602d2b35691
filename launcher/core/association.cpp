// Cutting the program path out of a file-association command.
#include "launcher/core/association.h"

namespace mlx::launcher {

size_t FindUnquotedPathEnd(char* text, FileProbe& probe) {
  size_t at = 0;
  for (; text[at] != '\0'; ++at) {
    if (text[at] != ' ') continue;
    text[at] = '\0';
    const bool absent = probe.IsFileMissing(text);
    text[at] = ' ';
    if (!absent) return at;
  }
  // When no prefix was present, `at` is the full length, so the caller's cut falls on the
  // terminator and changes nothing.
  return at;
}

void CutAssociationPath(char* command, FileProbe& probe) {
  if (command[0] == '"') {
    size_t to = 0;
    for (const char* from = command + 1; *from != '\0' && *from != '"'; ++from) {
      // Shifts the quoted text one byte left over the opening quote; the writer always stays a
      // byte behind the reader.
      command[to++] = *from;
    }
    command[to] = '\0';
    return;
  }
  command[FindUnquotedPathEnd(command, probe)] = '\0';
}

}  // namespace mlx::launcher
