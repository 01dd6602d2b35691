// Output names: derivation from the input, naming once, the same-name comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/base_name.h"
#include "text/char_stepper.h"

namespace mlx {

// The Windows programs' path store: 511 bytes of text and the terminator.
inline constexpr size_t kPathStore = 512;

enum class Direction { kCompile, kRecompile };

// Everything from the first '.' of the base name on is replaced by ".EXE"
// (compile) or ".MXS" (recompile); a base name without a dot gets it appended.
// The base name starts `base` bytes into `input`, where the platform's path
// syntax puts it; a trail byte is never a dot, so the dot is found bytewise.
//   C:\work\hello.mxs, base 8        -> C:\work\hello.EXE
//   D:\my.tools\tool.old.bat, base 12 -> D:\my.tools\tool.EXE
//   2024.conf/tool.mxs, base 10      -> 2024.conf/tool.EXE
std::string DeriveOutputNameFrom(std::string_view input, size_t base, Direction direction);

// The same for a path in the ANSI code page, stepped by `next`, whose base
// name follows the last '\\', '/' or ':' (FindBaseName). Returns false,
// leaving `out` empty, when the result would not fit in kPathStore bytes; no
// shortened name is ever produced.
bool DeriveOutputName(const char* input, Direction direction, char (&out)[kPathStore],
                      CharStepper next);

// The output of an operation, named once by the front end: `chosen` when it
// is given, else the name derived from `input` into `store`; null when the
// derived name would not fit (the operation reports that, naming the input).
const char* NameOutput(const char* input, const char* chosen, Direction direction,
                       char (&store)[kPathStore], CharStepper next);

// Whether two names are equal without regard to letter case, as the same-name
// refusal compares a source with its output. Single-byte letters A-Z and a-z
// fold; a double-byte character compares exactly, since its trail byte may
// fall in the letter range (0x83 0x41 and 0x83 0x61 are two characters).
//   "a.exe" / "A.EXE" -> true    "\x83\x41.EXE" / "\x83\x61.EXE" -> false
bool SameFileName(const char* a, const char* b, CharStepper next);

}  // namespace mlx
