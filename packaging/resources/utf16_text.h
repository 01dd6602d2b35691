// UTF-8 and the UTF-16 that resources and the Windows calls hold: the one
// conversion of the tree, written out so that it gives the same code units
// on every system (no iconv, no platform calls).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mlx::res {

// The length (1 to 4) of the UTF-8 character that starts `text`, its code
// point in `code`; 0 when the bytes there are none (nothing, a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate, a
// value above U+10FFFF).
//   "A"            -> 1, U+0041      "\xE8\xA1\xA8"  -> 3, U+8868
//   "\xC0\xAF"     -> 0 (overlong)   "\xED\xA0\x80"  -> 0 (surrogate)
size_t DecodeUtf8(std::string_view text, char32_t& code);

// False when `utf8` is not valid UTF-8 (`out` is then incomplete).
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);

// Never fails: a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace mlx::res
