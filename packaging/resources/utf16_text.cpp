// UTF-8 <-> UTF-16 conversion.
#include "packaging/resources/utf16_text.h"

#include <cstdint>

namespace mlx::res {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Picks the form by range and fills continuation bytes from the low bits upward, e.g. U+8868
// (below 0x10000) gives E8 A1 A8. The input comes from UTF-16, so it never exceeds 0x10FFFF, and
// lone surrogates have already become U+FFFD.
void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

size_t DecodeUtf8(std::string_view text, char32_t& code) {
  if (text.empty()) return 0;
  const auto byte = [text](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  char32_t least = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short is refused before any continuation byte is read.
  if (text.size() < length) return 0;
  // Keeps the lead's payload bits: mask 0x1F for length 2, 0x0F for 3, 0x07 for 4. For E8 A1 A8:
  // 8, then 8<<6|0x21 = 0x221, then 0x221<<6|0x28 = 0x8868.
  char32_t value = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    value = value << 6 | (byte(i) & 0x3F);
  }
  // `least` refuses overlong forms: C0 AF yields 0x2F, which is below 0x80, so the result is 0.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code = value;
  return length;
}

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) {
  out.clear();
  // Enough for any input, since no character takes more UTF-16 units than UTF-8 bytes (four bytes
  // make two units).
  out.reserve(utf8.size());
  for (size_t at = 0; at < utf8.size();) {
    char32_t code = 0;
    const size_t length = DecodeUtf8(utf8.substr(at), code);
    if (length == 0) return false;
    at += length;
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      // Splits into a surrogate pair, e.g. U+1F600 becomes 0xF600, which gives D83D and DE00.
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 | code >> 10);
      out += static_cast<char16_t>(0xDC00 | (code & 0x3FF));
    }
  }
  return true;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t at = 0; at < utf16.size(); ++at) {
    char32_t code = utf16[at];
    if (IsHighSurrogate(code) && at + 1 < utf16.size() && IsLowSurrogate(utf16[at + 1])) {
      // Only a high surrogate followed by a low one is joined; D83D DE00 gives 0x10000 + (0x3D<<10
      // | 0x200) = U+1F600.
      code = 0x10000 + ((code - 0xD800) << 10 | (utf16[at + 1] - 0xDC00));
      ++at;
    } else if (IsHighSurrogate(code) || IsLowSurrogate(code)) {
      code = kReplacement;
    }
    AppendUtf8(code, out);
  }
  return out;
}

}  // namespace mlx::res
