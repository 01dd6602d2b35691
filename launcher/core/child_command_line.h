// The interpreter's command line, built by the launcher.
#pragma once

#include <cstddef>

namespace mlx::launcher {

// CreateProcessA takes at most 32,767 characters, terminator included; in code
// page 932 a character takes up to two bytes. A buffer of this size therefore
// holds every line that CreateProcessA could accept, so no argument tail that
// Windows can deliver is ever cut.
inline constexpr size_t kMaxCommandLineChars = 32767;
inline constexpr size_t kCommandBufferSize = 2 * kMaxCommandLineChars;

// Puts `text` between double quotes in its own buffer: "a b" -> "\"a b\"".
// Needs two bytes to spare; returns false and changes nothing when they are
// not there.
bool QuoteInPlace(char* text, size_t capacity);

// Turns `buffer`, which holds the interpreter's full path, into the child
// command line: the path (quoted when it holds a blank), a blank, the module
// path (never quoted), and a blank and the tail only when the tail is not
// empty.
//   C:\MX\MARLIX32.EXE + C:\Work\hello.EXE + "a b"
//     -> C:\MX\MARLIX32.EXE C:\Work\hello.EXE a b
//   C:\Program Files\MX\MARLIX32.EXE + C:\My Work\hello.EXE + ""
//     -> "C:\Program Files\MX\MARLIX32.EXE" C:\My Work\hello.EXE
// Returns false when the whole line does not fit in `capacity` bytes; the
// buffer then holds the part that fits, terminated, and must not be run.
bool BuildCommandLine(char* buffer, size_t capacity, const char* module_path,
                      const char* tail);

}  // namespace mlx::launcher
