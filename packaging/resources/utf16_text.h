// UTF-8 and the UTF-16 that resources hold, through iconv.
#pragma once

#include <string>
#include <string_view>

namespace mlx::res {

// False when `utf8` is not valid UTF-8.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);

// Never fails: a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace mlx::res
