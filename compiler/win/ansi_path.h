// File names chosen in the dialog (Browse, drop) in the ANSI code page: a
// path that has no exact form there goes in as its short (8.3) form.
#pragma once

#include <windows.h>

#include <cstddef>

namespace mlx {

// Puts `wide` into `path` (`size` bytes) in the ANSI code page when it
// survives the trip there unchanged, else its short form when that does.
// False when neither does (a volume without short names) or neither fits;
// `path` is then left empty.
bool PathInAnsi(const wchar_t* wide, char* path, size_t size);

// The message for a chosen file that has no name in the code page, with the
// lossy form of its path.
void ShowPathNotExpressible(const wchar_t* wide);

}  // namespace mlx
