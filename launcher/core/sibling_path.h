// The path of a file beside another: the interpreter's beside the launcher.
#pragma once

#include <cstddef>

#include "text/char_stepper.h"

namespace mlx::launcher {

// Replaces the base name of the path in `buffer` by `name`:
//   "C:\Work\hello.EXE" + "MARLIX32.EXE" -> "C:\Work\MARLIX32.EXE"
// Returns false when the result would not fit in `capacity` bytes; the buffer
// is then left empty.
bool ReplaceBaseName(char* buffer, size_t capacity, const char* name, CharStepper next);

}  // namespace mlx::launcher
