// The end of a system message text that a report leaves off.
#pragma once

#include <cstddef>

namespace mlx {

// The length of `text` (UTF-16) without its trailing line ends, blanks and
// full stops, Latin or ideographic, so that a system's message reads like a
// strerror(3) text whatever its language:
//   u"Access is denied.\r\n"        -> u"Access is denied"
//   u"アクセスが拒否されました。\r\n" -> u"アクセスが拒否されました"
//   u"..."                           -> u""
template <typename Char>
size_t TrimmedSystemTextLength(const Char* text, size_t length) {
  while (length > 0) {
    const auto last = static_cast<char32_t>(text[length - 1]);
    if (last != U'\r' && last != U'\n' && last != U' ' && last != U'.' && last != U'\u3002') break;
    --length;
  }
  return length;
}

}  // namespace mlx
