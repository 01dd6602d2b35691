// The interpreter's command line, built by the launcher.
#include "launcher/core/child_command_line.h"

#include "launcher/core/text.h"

namespace mlx::launcher {

bool QuoteInPlace(char* text, size_t capacity) {
  const size_t length = TextLength(text);
  // Two quotes and the terminator must fit: a text of 4 bytes needs a capacity of 7.
  if (length + 3 > capacity) return false;
  text[length + 2] = '\0';
  text[length + 1] = '"';
  // Moves bytes from the end backwards, so each is copied before the shift overwrites it.
  for (size_t i = length; i > 0; --i) text[i] = text[i - 1];
  text[0] = '"';
  return true;
}

bool BuildCommandLine(char* buffer, size_t capacity, const char* module_path,
                      const char* tail) {
  // A path with a blank is quoted before anything is appended behind it.
  if (ContainsBlank(buffer) && !QuoteInPlace(buffer, capacity)) return false;
  if (!AppendText(buffer, capacity, " ") || !AppendText(buffer, capacity, module_path)) {
    return false;
  }
  if (*tail == '\0') return true;
  return AppendText(buffer, capacity, " ") && AppendText(buffer, capacity, tail);
}

}  // namespace mlx::launcher
