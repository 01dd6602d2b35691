// The launcher's command lines: its own argument tail and the child command line.
#include "launcher/core/command_line.h"

#include "launcher/core/text.h"

namespace mlx::launcher {
namespace {

const char* SkipBlanksAndTabs(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

}  // namespace

// The returned pointer points into `command_line` itself, so it is valid only as long as that
// string is.
const char* FindArgumentTail(const char* command_line) {
  const char* p = SkipBlanksAndTabs(command_line);
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"' && *p != '\t') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  return SkipBlanksAndTabs(p);
}

bool QuoteInPlace(char* text, size_t capacity) {
  const size_t length = TextLength(text);
  if (length + 3 > capacity) return false;
  text[length + 2] = '\0';
  // The closing quote goes at length + 1 because the text moves one byte right: ab becomes "ab"
  // and needs a capacity of 5.
  text[length + 1] = '"';
  for (size_t i = length; i > 0; --i) text[i] = text[i - 1];
  text[0] = '"';
  return true;
}

bool BuildCommandLine(char* buffer, size_t capacity, const char* module_path,
                      const char* tail) {
  if (ContainsBlank(buffer) && !QuoteInPlace(buffer, capacity)) return false;
  if (!AppendText(buffer, capacity, " ") || !AppendText(buffer, capacity, module_path)) {
    return false;
  }
  // An empty tail adds no blank, so the line never ends in one.
  if (*tail == '\0') return true;
  return AppendText(buffer, capacity, " ") && AppendText(buffer, capacity, tail);
}

}  // namespace mlx::launcher
