// The path of a file beside another: the interpreter's beside the launcher.
#include "launcher/core/sibling_path.h"

#include "launcher/core/text.h"
#include "text/base_name.h"

namespace mlx::launcher {

bool ReplaceBaseName(char* buffer, size_t capacity, const char* name, CharStepper next) {
  const size_t directory = static_cast<size_t>(FindBaseName(buffer, next) - buffer);
  if (directory + TextLength(name) >= capacity) {
    if (capacity > 0) buffer[0] = '\0';
    return false;
  }
  buffer[directory] = '\0';
  return AppendText(buffer, capacity, name);
}

}  // namespace mlx::launcher
