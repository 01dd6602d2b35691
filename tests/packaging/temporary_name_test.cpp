// Temporary names beside an output: directory kept, never longer than the
// output's path, the seed's digits, too-short base names refused.
#include "packaging/temporary_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace mlx {
namespace {

struct NameRow {
  std::string output;
  uint32_t seed;
  std::optional<std::string> expected;  // none: refused
};

TEST(TemporaryName, InTheOutputsDirectoryAndNoLonger) {
  const std::string dir259 = "Z:\\" + std::string(250, 'd') + "\\";  // 254 bytes + "a.EXE"
  const NameRow rows[] = {
      {"C:\\w\\a.EXE", 0x1234ABCD, "C:\\w\\~1234"},
      {"hello.MXS", 0x1234ABCD, "~1234abcd"},
      {"long-name.EXE", 0xFEDCBA98, "~fedcba98"},  // at most eight digits
      {"C:a.EXE", 0x00000001, "C:~0000"},
      {"d/sub\\.EXE", 0xA0000000, "d/sub\\~a00"},
      {"\x95\x5C\\x.EXE", 0x55555555, "\x95\x5C\\~5555"},  // 0x5C trail byte is no separator
      {"\x95\x5C.EXE", 0x55555555, "~55555"},
      {dir259 + "a.EXE", 0x0BCDEF01, dir259 + "~0bcd"},  // 259 bytes, as the output
      {"C:\\w\\x", 1, std::nullopt},  // a one-byte base name has no room
      {"C:\\w\\", 1, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.output);
    char out[kPathStore];
    const bool made = MakeTemporaryName(row.output.c_str(), row.seed, NextCp932Char, out);
    EXPECT_EQ(made, row.expected.has_value());
    EXPECT_EQ(std::string(out), row.expected.value_or(""));
    if (made) {
      EXPECT_LE(std::strlen(out), row.output.size());
    }
  }
}

TEST(TemporaryName, SeedsGoOnThroughManyNames) {
  std::set<std::string> names;
  uint32_t seed = 12345;
  for (int i = 0; i < 64; ++i) {
    char out[kPathStore];
    ASSERT_TRUE(MakeTemporaryName("C:\\w\\tool.EXE", seed, NextCp932Char, out));
    names.insert(out);
    seed = NextTemporarySeed(seed);
  }
  EXPECT_EQ(names.size(), 64u);
}

}  // namespace
}  // namespace mlx
