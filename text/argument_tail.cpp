// The argument tail of a process command line, as both programs cut it.
#include "text/argument_tail.h"

namespace mlx {

const char* FindArgumentTail(const char* command_line) {
  const char* p = SkipBlanks(command_line);
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"' && *p != '\t') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
  }
  return SkipBlanks(p);
}

}  // namespace mlx
