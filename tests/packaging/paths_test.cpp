// Output-name derivation and the same-name comparison, with code page 932 names.
#include "packaging/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

struct DeriveRow {
  const char* input;
  mlx::Direction direction;
  const char* output;
};

TEST(OutputName, ReplacesFromTheFirstDotOfTheBaseName) {
  using mlx::Direction;
  const DeriveRow rows[] = {
      {"C:\\work\\hello.mxs", Direction::kCompile, "C:\\work\\hello.EXE"},
      {"D:\\my.tools\\tool.old.bat", Direction::kCompile, "D:\\my.tools\\tool.EXE"},
      {"C:\\work\\hello.exe", Direction::kRecompile, "C:\\work\\hello.MXS"},
      {"hello", Direction::kCompile, "hello.EXE"},
      {"a.b.exe", Direction::kCompile, "a.EXE"},
      {"a.exe", Direction::kCompile, "a.EXE"},
      {".mxs", Direction::kCompile, ".EXE"},
      {"", Direction::kRecompile, ".MXS"},
      {"dir.x\\", Direction::kCompile, "dir.x\\.EXE"},
      {"C:\\\x95\x5C\\\x95\x5C.mxs", Direction::kCompile, "C:\\\x95\x5C\\\x95\x5C.EXE"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    char out[mlx::kPathStore];
    ASSERT_TRUE(mlx::DeriveOutputName(row.input, row.direction, out, mlx::NextCp932Char));
    EXPECT_STREQ(out, row.output);
  }
}

TEST(OutputName, RefusesAResultThatDoesNotFit) {
  char out[mlx::kPathStore];
  // 507 bytes + ".EXE" = 511: fits exactly.
  std::string fits(507, 'a');
  ASSERT_TRUE(mlx::DeriveOutputName(fits.c_str(), mlx::Direction::kCompile, out,
                                    mlx::NextCp932Char));
  EXPECT_EQ(std::strlen(out), 511u);

  const std::string too_long[] = {
      std::string(508, 'a'),                  // no dot: the extension is appended
      std::string(511, 'a'),                  // longest input, no dot
      std::string(600, 'a'),                  // longer than any path store
      std::string(508, 'a') + ".b",           // dot too late
  };
  for (const auto& input : too_long) {
    SCOPED_TRACE(input.size());
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(mlx::DeriveOutputName(input.c_str(), mlx::Direction::kCompile, out,
                                       mlx::NextCp932Char));
    EXPECT_EQ(out[0], '\0');
  }
  // A long input whose dot comes early still derives.
  std::string early = "a.b" + std::string(508, 'c');
  ASSERT_TRUE(mlx::DeriveOutputName(early.c_str(), mlx::Direction::kCompile, out,
                                    mlx::NextCp932Char));
  EXPECT_STREQ(out, "a.EXE");
}

// A copy of `text` on the heap in exactly strlen + 1 bytes, so that a scan
// that reads past the terminator is caught by the sanitizers.
std::unique_ptr<char[]> Exact(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy;
}

// `length` bytes: "C:\", directory letters, "\", then `base`.
std::string PathOfLength(size_t length, const std::string& base) {
  return "C:\\" + std::string(length - 4 - base.size(), 'd') + "\\" + base;
}

struct EdgeRow {
  const char* what;
  std::string input;
  size_t size;       // of the input, as the row means it
  std::string base;  // what the base-name scan must find
  bool derives;      // else refused: the output would pass 511 bytes
};

TEST(OutputName, At511BytesDerivesWholeNamesOrRefuses) {
  const std::string hyo = "\x95\x5C";  // 表: its trail byte is a backslash
  const std::string a = "\x82\xA0";    // あ
  std::string kana;
  for (int i = 0; i < 125; ++i) kana += a;
  const std::string lone_lead = "a.b" + std::string(504, 'c') + "\x95";
  const std::string hyo_base = std::string(506, 'b') + hyo;
  const EdgeRow rows[] = {
      {"no dot", std::string(511, 'a'), 511, std::string(511, 'a'), false},
      {"dot at byte 507: the output has 511 bytes", PathOfLength(511, "x.mxs"), 511, "x.mxs",
       true},
      {"dot at byte 508", PathOfLength(511, "x.mx"), 511, "x.mx", false},
      {"early dot, long extension", PathOfLength(511, "x." + std::string(200, 'e')), 511,
       "x." + std::string(200, 'e'), true},
      {"lone lead byte at byte 510", "C:\\" + lone_lead, 511, lone_lead, true},
      {"directory ends in a trail byte 0x5C", "C:\\" + std::string(500, 'd') + hyo + "\\a.bcd",
       511, "a.bcd", true},
      {"base name ends in a trail byte 0x5C, no dot", "C:\\" + hyo_base, 511, hyo_base, false},
      {"double-byte base name with a dot", PathOfLength(511, kana + ".m" + hyo), 511,
       kana + ".m" + hyo, true},
      {"510 bytes and a double-byte character", std::string(510, 'a') + a, 512,
       std::string(510, 'a') + a, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.input.size(), row.size);
    const auto input = Exact(row.input);
    const char* base = mlx::FindBaseName(input.get(), mlx::NextCp932Char);
    EXPECT_EQ(std::string(base), row.base);

    char out[mlx::kPathStore];
    std::memset(out, 'x', sizeof out);
    const bool derived =
        mlx::DeriveOutputName(input.get(), mlx::Direction::kCompile, out, mlx::NextCp932Char);
    if (row.derives) {
      const size_t dot = row.input.find('.', static_cast<size_t>(base - input.get()));
      ASSERT_TRUE(derived);
      EXPECT_EQ(std::string(out), row.input.substr(0, dot) + ".EXE");
    } else {
      EXPECT_FALSE(derived);
      EXPECT_STREQ(out, "") << "a name that does not fit is never cut short";
    }
  }
}

struct SameRow {
  const char* a;
  const char* b;
  bool same;
};

TEST(SameFileName, IgnoresTheCaseOfSingleByteLettersOnly) {
  const SameRow rows[] = {
      {"a.exe", "a.EXE", true},
      {"C:\\Work\\A.Exe", "C:\\work\\a.eXE", true},
      {"a.exe", "a.exe ", false},
      {"a.exe", "a.ex", false},
      {"", "", true},
      {"@[`{", "@[`{", true},
      {"@", "`", false},  // neighbours of the letter ranges do not fold
      {"[", "{", false},
      // ア (83 41) and チ (83 61): trail bytes that look like A and a.
      {"\x83\x41.EXE", "\x83\x61.EXE", false},
      {"\x83\x41.exe", "\x83\x41.EXE", true},
      {"\x83\x61", "\x83\x41", false},
      // Half-width katakana are single bytes and have no case.
      {"\xB1.exe", "\xB1.EXE", true},
      {"\xB1", "\xD1", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.a << " / " << row.b);
    EXPECT_EQ(mlx::SameFileName(row.a, row.b, mlx::NextCp932Char), row.same);
    EXPECT_EQ(mlx::SameFileName(row.b, row.a, mlx::NextCp932Char), row.same);
  }
}

}  // namespace
