// The launcher's base-name twin and the candidate beside the launcher.
#include "launcher/core/base_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "packaging/paths.h"

namespace {

using mlx::launcher::FindBaseName;
using mlx::launcher::ReplaceBaseName;

// The paths cover the empty path, a drive-relative path, mixed separators, a trailing separator,
// trail bytes of 0x5C, single-byte katakana and a share path.
const char* const kPaths[] = {
    "C:\\MX\\mlxstb32.exe",
    "mlxstb32.exe",
    "",
    "C:x.exe",
    "a/b\\c:d",
    "dir\\",
    "\x95\x5c.exe",                          // 表: trail byte 0x5C
    "C:\\\x95\x5c\\\x83\x5c\x83\x74\x83\x67.exe",  // 表\ソフト.exe
    "C:\\\xca\xdf\\\xbd.exe",                // half-width katakana are single bytes
    "\\\\server\\share\\h.EXE",
};

TEST(LauncherBaseName, AgreesWithThePackagingScan) {
  for (const char* path : kPaths) {
    SCOPED_TRACE(path);
    // EXPECT_EQ compares the returned pointers, so both scans must stop at the same byte of the
    // same string.
    EXPECT_EQ(FindBaseName(path, mlx::NextCp932Char), mlx::FindBaseName(path, mlx::NextCp932Char));
  }
}

TEST(LauncherBaseName, UsesTheInjectedStepper) {
  // Steps one byte and stays put at the terminator.
  auto byte_step = [](const char* p) -> const char* { return *p ? p + 1 : p; };
  EXPECT_STREQ(FindBaseName("\x95\x5c.exe", mlx::NextCp932Char), "\x95\x5c.exe");
  EXPECT_STREQ(FindBaseName("\x95\x5c.exe", byte_step), ".exe")
      << "stepping by bytes would split the double-byte character";
}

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
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s", row.path);
    // Everything before the base name is kept, blanks and double-byte characters included; only
    // the base name is replaced.
    ASSERT_TRUE(ReplaceBaseName(buffer, sizeof buffer, "MARLIX32.EXE", mlx::NextCp932Char));
    EXPECT_STREQ(buffer, row.result);
  }
}

TEST(ReplaceBaseName, RefusesAResultThatDoesNotFit) {
  // "C:\dir\" + "MARLIX32.EXE" = 19 bytes and the terminator.
  char exact[20] = "C:\\dir\\h.EXE";
  EXPECT_TRUE(ReplaceBaseName(exact, sizeof exact, "MARLIX32.EXE", mlx::NextCp932Char));
  EXPECT_STREQ(exact, "C:\\dir\\MARLIX32.EXE");

  char storage[24];
  std::fill(std::begin(storage), std::end(storage), '\x7f');
  // Only the first 19 bytes get a string, and the rest keep 0x7f, so any write past the size
  // passed below shows.
  snprintf(storage, 19, "%s", "C:\\dir\\h.EXE");
  EXPECT_FALSE(ReplaceBaseName(storage, 19, "MARLIX32.EXE", mlx::NextCp932Char));
  // A refused replacement leaves an empty string, and the loop checks that no byte from index 19
  // on was touched.
  EXPECT_STREQ(storage, "");
  for (size_t i = 19; i < sizeof storage; ++i) EXPECT_EQ(storage[i], '\x7f') << i;
}

}  // namespace
