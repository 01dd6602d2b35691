// UTF-8 <-> UTF-16: both directions over the boundaries of each sequence
// length, every kind of invalid UTF-8, and lone surrogates.
#include "packaging/resources/utf16_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace mlx::res {
namespace {

// Prints each byte as " %02x" (text[4] holds the space, two digits and the NUL); the cast to
// unsigned char makes a byte such as 0xC2 print as "c2" rather than as a negative int.
std::string Hex(std::string_view bytes) {
  std::string out;
  char text[4];
  for (const char c : bytes) {
    std::snprintf(text, sizeof text, " %02x", static_cast<unsigned char>(c));
    out += text;
  }
  return out;
}

// Prints each UTF-16 unit as " %04x", so the expected and actual text can be compared unit by unit
// in a failure message; the six characters with their NUL fit in text[8].
std::string Hex(std::u16string_view units) {
  std::string out;
  char text[8];
  for (const char16_t c : units) {
    std::snprintf(text, sizeof text, " %04x", static_cast<unsigned>(c));
    out += text;
  }
  return out;
}

// One character or string in both encodings; every row is converted in each direction and must
// give the other column exactly.
struct ValidRow {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf16Text, ConvertsValidTextBothWays) {
  const ValidRow rows[] = {
      {"empty", "", u""},
      {"ASCII", "Marlixen 1.10", u"Marlixen 1.10"},
      {"a NUL inside", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"U+007F, last of one byte", "\x7F", u"\x007F"},
      {"U+0080, first of two bytes", "\xC2\x80", u"\x0080"},
      {"U+07FF, last of two bytes", "\xDF\xBF", u"\x07FF"},
      {"U+0800, first of three bytes", "\xE0\xA0\x80", u"\x0800"},
      {"U+D7FF, below the surrogates", "\xED\x9F\xBF", u"\xD7FF"},
      {"U+E000, above the surrogates", "\xEE\x80\x80", u"\xE000"},
      {"a byte-order mark is a character like any other", "\xEF\xBB\xBF" "a", u"\xFEFF" "a"},
      {"U+FFFF, last of three bytes", "\xEF\xBF\xBF", u"\xFFFF"},
      {"U+10000, first of four bytes", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
      {"U+1F600, an emoji", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
      {"U+10FFFF, the last", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
      {"Japanese and Korean", "\xE8\xA1\xA8\xE3\x83\xBD\xED\x95\x9C", u"\x8868\x30FD\xD55C"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Starts non-empty, so a row passes only if Utf8ToUtf16 replaces what was in the output rather
    // than appending to it.
    std::u16string utf16 = u"left over";
    EXPECT_TRUE(Utf8ToUtf16(row.utf8, utf16));
    EXPECT_EQ(utf16, row.utf16) << "expected" << Hex(row.utf16) << ", got" << Hex(utf16);
    // The reverse direction starts from the expected UTF-16, not from the converted text, so a
    // fault in one direction cannot hide one in the other.
    const std::string utf8 = Utf16ToUtf8(row.utf16);
    EXPECT_EQ(utf8, row.utf8) << "expected" << Hex(row.utf8) << ", got" << Hex(utf8);
  }
}

// Each row must make Utf8ToUtf16 return false; whatever it left in the output is only printed, not
// checked.
TEST(Utf16Text, RefusesInvalidUtf8) {
  const struct {
    const char* what;
    std::string utf8;
  } rows[] = {
      {"a stray continuation byte", "a\x80" "b"},
      {"a lead byte at the end", "ab\xC3"},
      {"three bytes cut short", "\xE8\xA1"},
      {"four bytes cut short", "\xF0\x9F\x98"},
      {"a lead byte followed by ASCII", "\xE8" "A\xA8"},
      {"overlong '/' in two bytes", "\xC0\xAF"},
      {"overlong U+007F in two bytes", "\xC1\xBF"},
      {"overlong '/' in three bytes", "\xE0\x80\xAF"},
      {"overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF"},
      {"a high surrogate encoded", "\xED\xA0\x80"},
      {"a low surrogate encoded", "\xED\xBF\xBF"},
      {"a surrogate pair encoded as two characters", "\xED\xA0\xBD\xED\xB8\x80"},
      {"U+110000, above the last", "\xF4\x90\x80\x80"},
      {"a lead byte for above the last", "\xF5\x80\x80\x80"},
      {"a five-byte form", "\xF8\x88\x80\x80\x80"},
      {"0xFE", "\xFE"},
      {"0xFF", "\xFF"},
      {"a code page 932 name", "\x95\x5C.exe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::u16string utf16;
    EXPECT_FALSE(Utf8ToUtf16(row.utf8, utf16)) << "got" << Hex(utf16);
  }
}

// An unpaired surrogate becomes U+FFFD (EF BF BD) instead of failing. In the last row the first
// D83D is followed by another high surrogate, so it alone is replaced, and the second D83D pairs
// with DE00 to give U+1F600.
TEST(Utf16Text, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string kFffd = "\xEF\xBF\xBD";
  const struct {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  } rows[] = {
      {"a high surrogate alone", {0xD800}, kFffd},
      {"a low surrogate alone", {0xDC00}, kFffd},
      {"a high surrogate at the end", {u'a', 0xD83D}, "a" + kFffd},
      {"a high surrogate before a character", {0xD83D, u'a'}, kFffd + "a"},
      {"a pair the wrong way round", {0xDE00, 0xD83D}, kFffd + kFffd},
      {"two high surrogates, then a low one", {0xD83D, 0xD83D, 0xDE00}, kFffd + "\xF0\x9F\x98\x80"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string utf8 = Utf16ToUtf8(row.utf16);
    EXPECT_EQ(utf8, row.utf8) << "expected" << Hex(row.utf8) << ", got" << Hex(utf8);
  }
}

// DecodeUtf8 returns how many bytes the first character took, with 0 for empty or invalid input.
// In the third row it stops after 4 bytes, leaving the trailing 0x80 unread.
TEST(Utf16Text, DecodesTheFirstCharacterOnly) {
  const struct {
    std::string text;
    size_t length;
    char32_t code;
  } rows[] = {
      {"Ab", 1, U'A'},
      {"\xE8\xA1\xA8" "b", 3, U'\x8868'},
      {"\xF0\x9F\x98\x80\x80", 4, U'\x1F600'},
      {"", 0, 0},
      {"\x80" "A", 0, 0},
  };
  for (const auto& row : rows) {
    // Traced by its bytes in hex, since the text may not be printable.
    SCOPED_TRACE(Hex(row.text));
    char32_t code = 0;
    EXPECT_EQ(DecodeUtf8(row.text, code), row.length);
    // With a length of 0, `code` is not compared, so nothing is required of it on empty or invalid
    // input.
    if (row.length != 0) {
      EXPECT_EQ(code, row.code);
    }
  }
}

}  // namespace
}  // namespace mlx::res
