// The version gate's comparison and the bounded text helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <string>

#include "launcher/core/text.h"
#include "launcher/core/version.h"

namespace {

// FileVersionMS holds the major number in the high 16 bits and the minor number in the low 16
// bits, so 0x0001000A is 1.10.
struct VersionRow {
  uint32_t file_version_ms;
  bool accepted;
};

TEST(VersionGate, AcceptsFrom1Point10On) {
  const VersionRow rows[] = {
      {0x0001000A, true},   // 1.10
      {0x0001000B, true},   // 1.11
      {0x00020000, true},   // 2.0
      {0xFFFF0000, true},
      {0x00010009, false},  // 1.9
      {0x00010001, false},  // 1.1
      {0x00010000, false},  // 1.0
      {0x0000FFFF, false},  // 0.65535
      {0x00000000, false},
  };
  // The boundary sits between 0x00010009 (1.9, refused) and 0x0001000A (1.10, accepted), and
  // 0xFFFF0000 is accepted, so the gate compares the whole value as a number rather than as text.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file_version_ms);
    EXPECT_EQ(mlx::launcher::IsInterpreterVersionAccepted(row.file_version_ms), row.accepted);
  }
}

// AppendText reports whether `text` fits with its terminator after `start` in `capacity` bytes. On
// a miss it keeps what fits: "ab" + "cde" in 5 bytes gives "abcd", four characters and the
// terminator.
TEST(BoundedText, AppendStopsAtTheCapacity) {
  struct Row {
    const char* start;
    const char* text;
    size_t capacity;
    bool fits;
    const char* result;
  };
  const Row rows[] = {
      {"ab", "cd", 5, true, "abcd"},
      {"ab", "cde", 5, false, "abcd"},
      {"", "", 1, true, ""},
      {"", "x", 1, false, ""},
      {"abcd", "", 5, true, "abcd"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.start) + "+" + row.text);
    char buffer[16];
    // snprintf lays down `start` within the same capacity, and the 0x7f bytes beyond it must
    // survive the append.
    std::fill(std::begin(buffer), std::end(buffer), '\x7f');
    snprintf(buffer, row.capacity, "%s", row.start);
    EXPECT_EQ(mlx::launcher::AppendText(buffer, row.capacity, row.text), row.fits);
    EXPECT_STREQ(buffer, row.result);
    for (size_t i = row.capacity; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '\x7f') << i;
  }
}

// A capacity of 0 leaves no room even for a terminator, so CopyText fails and byte 0 stays
// untouched.
TEST(BoundedText, CopyIntoNothingWritesNothing) {
  char buffer[2] = {'\x7f', '\x7f'};
  EXPECT_FALSE(mlx::launcher::CopyText(buffer, 0, "a"));
  EXPECT_EQ(buffer[0], '\x7f');
  EXPECT_TRUE(mlx::launcher::CopyText(buffer, 2, "a"));
  EXPECT_STREQ(buffer, "a");
}

// Byte scans for bytes below 0x40, which no code page 932 trail byte is.
TEST(BoundedText, ContainsByte) {
  struct Row {
    const char* text;
    char byte;
    bool found;
  };
  const Row rows[] = {
      {"Z:\\?? dir\\a.EXE", '?', true},   // a path with lost characters
      {"Z:\\\x95\x5C dir", '?', false},     // 表 keeps its 0x5C trail byte
      {"\x83\x5C\x83\x74\x83\x67", ' ', false},  // ソフト: no blank
      {"a b", ' ', true},
      {"", '?', false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(mlx::launcher::ContainsByte(row.text, row.byte), row.found);
    // ContainsBlank must agree with ContainsByte(text, ' ') on the rows that look for a blank.
    if (row.byte == ' ') {
      EXPECT_EQ(mlx::launcher::ContainsBlank(row.text), row.found);
    }
  }
}

}  // namespace
