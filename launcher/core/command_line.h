// The launcher's command lines: its own argument tail and the child command line.
#pragma once

#include <cstddef>

namespace mlx::launcher {

// CreateProcessA takes at most 32,767 characters, terminator included; in code
// page 932 a character takes up to two bytes. A buffer of this size therefore
// holds every line that CreateProcessA could accept, so no argument tail that
// Windows can deliver is ever cut.
inline constexpr size_t kMaxCommandLineChars = 32767;
inline constexpr size_t kCommandBufferSize = 2 * kMaxCommandLineChars;

// The argument tail of a process command line: blanks and tabs are skipped,
// then the program name (quoted: up to the next quote; unquoted: up to the
// next blank; a tab or the end ends either), its closing quote, and the blanks
// and tabs after it. The rest is returned verbatim.
//   "\"C:\My Dir\a.exe\"  x"   -> "x"
//   "a.exe\tx y "              -> "x y "
//   "a.exe \"q r\"  "          -> "\"q r\"  "
//   "\"a.exe"                  -> ""
const char* FindArgumentTail(const char* command_line);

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
