// The launcher's own base-name scan.
#include "launcher/core/base_name.h"

#include "launcher/core/text.h"

namespace mlx::launcher {

const char* FindBaseName(const char* path, CharStepper next) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; p = next(p)) {
    // Each separator moves the base past itself, so a path that ends in a separator gives an empty
    // base name.
    if (*p == '\\' || *p == '/' || *p == ':') base = next(p);
  }
  return base;
}

bool ReplaceBaseName(char* buffer, size_t capacity, const char* name, CharStepper next) {
  const size_t directory = static_cast<size_t>(FindBaseName(buffer, next) - buffer);
  // One byte is kept for the terminator: a directory of 10 bytes plus a name of 12 needs a
  // capacity of 23.
  if (directory + TextLength(name) >= capacity) {
    if (capacity > 0) buffer[0] = '\0';
    return false;
  }
  buffer[directory] = '\0';
  return AppendText(buffer, capacity, name);
}

}  // namespace mlx::launcher
