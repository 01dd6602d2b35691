// The base-name scan and the code page 932 stepper it is given.
#include "text/base_name.h"

#include <gtest/gtest.h>

#include "text/char_stepper.h"

namespace {

struct BaseRow {
  const char* path;
  const char* base;
};

TEST(BaseName, AfterTheLastSeparator) {
  const BaseRow rows[] = {
      {"C:\\work\\hello.mxs", "hello.mxs"},
      {"C:\\MX\\mlxstb32.exe", "mlxstb32.exe"},
      {"hello.mxs", "hello.mxs"},
      {"mlxstb32.exe", "mlxstb32.exe"},
      {"", ""},
      {"C:hello", "hello"},
      {"C:x.exe", "x.exe"},
      {"a/b\\c:d", "d"},
      {"dir\\", ""},
      {"\\\\server\\share\\h.EXE", "h.EXE"},
      // 表 = 95 5C: its trail byte is not a separator.
      {"\x95\x5C.mxs", "\x95\x5C.mxs"},
      {"\x95\x5C.exe", "\x95\x5C.exe"},
      {"C:\\\x95\x5C\\\x83\x5C\x83\x74\x83\x67.mxs", "\x83\x5C\x83\x74\x83\x67.mxs"},
      {"C:\\\x95\x5C\\\x83\x5C\x83\x74\x83\x67.exe", "\x83\x5C\x83\x74\x83\x67.exe"},
      // Half-width katakana are single bytes.
      {"C:\\\xCA\xDF\\\xBD.mxs", "\xBD.mxs"},
      {"C:\\\xCA\xDF\\\xBD.exe", "\xBD.exe"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_STREQ(mlx::FindBaseName(row.path, mlx::NextCp932Char), row.base);
  }
}

TEST(BaseName, UsesTheInjectedStepper) {
  // The same names with a stepper that ignores lead bytes show why the
  // character stepper matters.
  auto byte_step = [](const char* p) -> const char* { return *p ? p + 1 : p; };
  EXPECT_STREQ(mlx::FindBaseName("\x95\x5C.exe", mlx::NextCp932Char), "\x95\x5C.exe");
  EXPECT_STREQ(mlx::FindBaseName("\x95\x5C.exe", byte_step), ".exe")
      << "stepping by bytes would split the double-byte character";
  EXPECT_STREQ(mlx::FindBaseName("\x95\x5C.mxs", byte_step), ".mxs");
}

TEST(Cp932Stepper, LeadBytesTakeTheirTrailByte) {
  const char* s = "a\x95\x5C\xB1\x81";
  const char* p = mlx::NextCp932Char(s);
  EXPECT_EQ(p, s + 1);
  p = mlx::NextCp932Char(p);
  EXPECT_EQ(p, s + 3);  // 表
  p = mlx::NextCp932Char(p);
  EXPECT_EQ(p, s + 4);  // half-width katakana
  p = mlx::NextCp932Char(p);
  EXPECT_EQ(p, s + 5);  // lone lead byte at the end stops at the terminator
  EXPECT_EQ(mlx::NextCp932Char(p), p);
}

}  // namespace
