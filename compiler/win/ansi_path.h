// File names chosen in the dialog (Browse, drop) in the ANSI code page: a
// path that has no exact form there goes in as its short (8.3) form.
#pragma once

#include <windows.h>

#include <cstddef>

#include "text/ansi_path.h"

namespace mlx {

// Puts `wide` into `path` (`size` bytes) in the ANSI code page when it
// survives the trip there unchanged (kExact), else its short form when that
// does (kShort). Otherwise the cause, with `path` left empty: no short name
// on the volume, or neither fits.
AnsiPathForm PathInAnsi(const wchar_t* wide, char* path, size_t size);

// True when `wide` has an exact form in the ANSI code page, however long.
bool SurvivesInAnsi(const wchar_t* wide);

// The message for a chosen file that has no name in the code page, with the
// lossy form of its path; its text says when the volume keeps no short names.
void ShowPathNotExpressible(const wchar_t* wide, AnsiPathForm form);

}  // namespace mlx
