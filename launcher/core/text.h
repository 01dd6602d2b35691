// Bounded zero-terminated byte strings for the launcher: no C runtime, no heap.
#pragma once

#include <cstddef>

namespace mlx::launcher {

size_t TextLength(const char* text);

// Both write at most `capacity` bytes, terminator included, and always leave
// `buffer` terminated. They return false when `text` did not fit whole; the
// buffer then holds as much of it as fits.
bool CopyText(char* buffer, size_t capacity, const char* text);
bool AppendText(char* buffer, size_t capacity, const char* text);

// A blank is 0x20 only; a tab is not one.
bool ContainsBlank(const char* text);
// Byte by byte: right for bytes that are never a code page 932 trail byte
// (below 0x40), such as a blank or "?".
bool ContainsByte(const char* text, char byte);

}  // namespace mlx::launcher
