// The argument tail of a process command line, as both programs cut it.
#pragma once

namespace mlx {

// The first character from `p` on that is neither a blank nor a tab.
inline const char* SkipBlanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// The part of a process command line behind the program name and the blanks
// and tabs after it, unchanged otherwise. Blanks and tabs are skipped, then
// the program name: quoted, up to the next quote, which is skipped, or tab;
// unquoted, up to the next blank or tab.
//   C:\mlxkit32.exe /S a.mxs       -> "/S a.mxs"
//   "C:\My Tools\mlxkit32.exe"  x  -> "x"
//   "C:\a b\mlxkit32.exe           -> ""   (the quote runs to the end)
//   "C:\a\mlx"kit32 /R x           -> "kit32 /R x"
//   hello.exe\tx y                 -> "x y"
// The scan is on bytes: neither a quote, a blank nor a tab is ever the trail
// byte of a code page 932 character.
const char* FindArgumentTail(const char* command_line);

}  // namespace mlx
