// Cutting the program path out of a file-association command.
#pragma once

#include <cstddef>

#include "text/file_probe.h"

namespace mlx::launcher {

// Length of the path at the start of an unquoted command line. The text in
// front of each blank (0x20; a tab is not one) is probed in turn; the first
// text that is not missing is the path. With none, the whole text is the path.
// Each probed blank is replaced by a terminator for the probe and restored.
//   probes for "C:\Program Files\MX\MARLIX32.EXE %1" (the program present):
//     "C:\Program" (missing), "C:\Program Files\MX\MARLIX32.EXE" -> length 32
//   "a  b": probes "a", then "a " (the second blank gives a trailing blank)
size_t FindUnquotedPathEnd(char* text, FileProbe& probe);

// Cuts the program path out of the association command in `command`, in place.
//   "C:\Program Files\MX\MARLIX32.EXE" "%1"  -> C:\Program Files\MX\MARLIX32.EXE
//   "C:\MX\MARLIX32.EXE                      -> C:\MX\MARLIX32.EXE (no closing quote)
//   "" %1                                    -> empty
//   C:\MX\MARLIX32.EXE %1                    -> C:\MX\MARLIX32.EXE when that file exists,
//                                               else the whole value, %1 included
// The quoted form is taken verbatim without any probe; the scan is on bytes,
// since neither a quote nor a blank is ever the trail byte of a code page 932
// character.
void CutAssociationPath(char* command, FileProbe& probe);

}  // namespace mlx::launcher
