// The launcher's own base-name scan, a twin of the packaging core's.
#pragma once

#include <cstddef>

namespace mlx::launcher {

// Steps to the next character in the ANSI code page (CharNextA on Windows).
// At the terminator it returns its argument.
using CharStepper = const char* (*)(const char*);

// The position just behind the last backslash, slash or colon of `path`, or
// `path` itself when it has none. The separators are compared on the first
// byte of each character, so a code page 932 trail byte 0x5C is never one.
//   "C:\MX\mlxstb32.exe" -> "mlxstb32.exe"    "C:x" -> "x"    "x" -> "x"
const char* FindBaseName(const char* path, CharStepper next);

// Replaces the base name of the path in `buffer` by `name`:
//   "C:\Work\hello.EXE" + "MARLIX32.EXE" -> "C:\Work\MARLIX32.EXE"
// Returns false when the result would not fit in `capacity` bytes; the buffer
// is then left empty.
bool ReplaceBaseName(char* buffer, size_t capacity, const char* name, CharStepper next);

}  // namespace mlx::launcher
