// The interpreter's path beside the launcher.
#include "launcher/core/sibling_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "text/char_stepper.h"

namespace {

using mlx::launcher::ReplaceBaseName;

// One case: the path placed in the buffer before the call, and the whole string the buffer must
// hold after it.
struct ReplaceRow {
  const char* path;
  const char* result;
};

TEST(ReplaceBaseName, KeepsTheDirectoryWhole) {
  const ReplaceRow rows[] = {
      {"C:\\Work\\hello.EXE", "C:\\Work\\MARLIX32.EXE"},
      {"hello.EXE", "MARLIX32.EXE"},
      {"C:\\\x95\x5c\\hello.EXE", "C:\\\x95\x5c\\MARLIX32.EXE"},
      {"C:\\My Work\\a b.EXE", "C:\\My Work\\MARLIX32.EXE"},
  };
  // Each path is copied into a 64-byte buffer, room enough for every result; ReplaceBaseName edits
  // it in place, keeping the directory part and writing the new name after it. The 0x5C second
  // byte in the third row must not be taken as a separator when stepping with mlx::NextCp932Char.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s", row.path);
    ASSERT_TRUE(ReplaceBaseName(buffer, sizeof buffer, "MARLIX32.EXE", mlx::NextCp932Char));
    EXPECT_STREQ(buffer, row.result);
  }
}

TEST(ReplaceBaseName, RefusesAResultThatDoesNotFit) {
  // "C:\dir\" + "MARLIX32.EXE" = 19 bytes and the terminator.
  char exact[20] = "C:\\dir\\h.EXE";
  EXPECT_TRUE(ReplaceBaseName(exact, sizeof exact, "MARLIX32.EXE", mlx::NextCp932Char));
  EXPECT_STREQ(exact, "C:\\dir\\MARLIX32.EXE");

  // Capacity 19 is one byte short of the 20 needed. The 0x7f fill past index 19 shows any write
  // beyond the capacity, and the refused call must leave an empty string.
  char storage[24];
  std::fill(std::begin(storage), std::end(storage), '\x7f');
  snprintf(storage, 19, "%s", "C:\\dir\\h.EXE");
  EXPECT_FALSE(ReplaceBaseName(storage, 19, "MARLIX32.EXE", mlx::NextCp932Char));
  EXPECT_STREQ(storage, "");
  for (size_t i = 19; i < sizeof storage; ++i) EXPECT_EQ(storage[i], '\x7f') << i;
}

}  // namespace
