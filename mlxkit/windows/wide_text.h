// UTF-8 <-> UTF-16 at the edge of the Windows calls, and paths as those
// calls take them. The conversion itself is packaging/resources/utf16_text.h;
// this only moves its units into wchar_t, which is 16 bits wide here.
#pragma once

#include <string>
#include <string_view>

namespace mlx::kit {

// False when `utf8` is not valid UTF-8.
bool WideFromUtf8(std::string_view utf8, std::wstring& out);
// A lone surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);

// A UTF-8 path as the W calls take it, the form that reaches any length:
// one that is 248 characters (MAX_PATH - 12) or more once made full (the
// current folder in front, "." and ".." resolved, '/' as '\') gets the
// "\\?\" prefix on that full path, "\\?\UNC\server\share\..." for a UNC path;
// a shorter one stays as written (so that "NUL" and "CON" keep their
// meaning); one that already starts "\\?\" or "\\.\" stays as it is.
//   "C:\short\a.exe"               -> "C:\short\a.exe"
//   "C:\<300 characters>\a.exe"    -> "\\?\C:\<300 characters>\a.exe"
//   "\\srv\share\<300 characters>" -> "\\?\UNC\srv\share\<300 characters>"
// False, with ERROR_NO_UNICODE_TRANSLATION as the last error, when the
// path is not valid UTF-8.
bool WidePath(const char* utf8, std::wstring& out);

}  // namespace mlx::kit
