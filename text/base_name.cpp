// The base-name scan of a path in the ANSI code page.
#include "text/base_name.h"

namespace mlx {

const char* FindBaseName(const char* path, CharStepper next) {
  const char* base = path;
  // A separator is a single byte, so the name starts right behind it.
  for (const char* p = path; *p != '\0'; p = next(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
  }
  return base;
}

}  // namespace mlx
