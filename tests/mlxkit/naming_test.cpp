// Output names of mlxkit: derivation over POSIX paths (bytes, '/' the only
// separator), the same-name check and the system's path limit.
#include "mlxkit/command/naming.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace mlx::kit {
namespace {

struct DeriveRow {
  const char* input;
  const char* compiled;  // derived for compile
};

// UTF-8 folders with dots, where the last byte before a '/' takes each
// shape a trail byte can have: 0x80, the code page 932 lead ranges
// (0x81-0x9F, 0xE0-0xFC), 0xA0-0xBF; folders holding '\' and ':', which are
// characters of a POSIX name.
TEST(Naming, DerivesFromTheBaseNameBehindTheLastSlash) {
  const DeriveRow rows[] = {
      {"a.mxs", "a.EXE"},
      {"dir/a.b.mxs", "dir/a.EXE"},
      {"my.dir/a", "my.dir/a.EXE"},
      {"2024.設定/tool.mxs", "2024.設定/tool.EXE"},   // 定 = E5 AE 9A
      {"データ/tool.mxs", "データ/tool.EXE"},          // タ = E3 82 BF
      {"a.b/tool.mxs", "a.b/tool.EXE"},
      {"x.d\xE3\x81\x81/f.mxs", "x.d\xE3\x81\x81/f.EXE"},  // ぁ, ends in 0x81
      {"u.\xC2\x80/f.mxs", "u.\xC2\x80/f.EXE"},            // U+0080, ends in 0x80
      {"e.\xE2\x82\xAC/f.mxs", "e.\xE2\x82\xAC/f.EXE"},    // €, ends in 0xAC
      {"k.\xEF\xBD\xBF/f.mxs", "k.\xEF\xBD\xBF/f.EXE"},    // ｿ, ends in 0xBF
      {"l.\xE3\x83\xBC\xE3\x81\x9F/f", "l.\xE3\x83\xBC\xE3\x81\x9F/f.EXE"},  // ーた: 0x9F
      {"b.\xEF\xBF\xBC/f.mxs", "b.\xEF\xBF\xBC/f.EXE"},    // U+FFFC: lead 0xEF, ends in 0xBC
      {"s.\x95\x5C/f.mxs", "s.\x95\x5C/f.EXE"},            // CP932 表 as bytes: ends in '\'
      {"a.b\\c.mxs", "a.EXE"},                              // '\' is no separator
      {"w.x:y.mxs", "w.EXE"},                               // nor is ':'
      {"/abs.d/sub.e/t.mxs", "/abs.d/sub.e/t.EXE"},
      {"dir.x/", "dir.x/.EXE"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(NameOutputPath(row.input, nullptr, Direction::kCompile), row.compiled);
    std::string recompiled = row.compiled;
    recompiled.replace(recompiled.size() - 4, 4, ".MXS");
    EXPECT_EQ(NameOutputPath(row.input, nullptr, Direction::kRecompile), recompiled);
    EXPECT_EQ(CheckOutputName(row.input, row.compiled, {"/", PATH_MAX - 1}), OutputCheck::kFine);
  }
  EXPECT_EQ(NameOutputPath("a.mxs", "any/where.bin", Direction::kCompile), "any/where.bin");
}

struct CheckRow {
  std::string input;
  std::string output;
  OutputCheck expected;          // on POSIX: names are bytes
  OutputCheck windows_expected;  // on Windows: case folded, device names
};

TEST(Naming, RefusesTheSameNameAndPathsTheSystemDoesNotTake) {
  const std::string longest(PATH_MAX - 1, 'p');
  const std::string too_long(PATH_MAX, 'p');
  using enum OutputCheck;
  const CheckRow rows[] = {
      {"a.mxs", "a.EXE", kFine, kFine},
      {"a.EXE", "a.EXE", kSameName, kSameName},
      {"d/A.exe", "d/A.EXE", kFine, kSameName},  // named alike only where case folds
      {"a.mxs", "a.MXS", kFine, kSameName},
      {"a.mxs", "out/a.mxs", kFine, kFine},
      // Bytes fold only where they are ASCII letters: C3 A4 (ä) and C3 84 (Ä)
      // are two names.
      {"\xC3\xA4.exe", "\xC3\x84.EXE", kFine, kFine},
      {"\xC3\xA4.exe", "\xC3\xA4.EXE", kFine, kSameName},
      {"a.mxs", "dist/nul.exe", kFine, kDeviceName},
      {"a.mxs", "NUL", kFine, kFine},
      {longest, "a.EXE", kFine, kFine},
      {"a.mxs", longest, kFine, kFine},
      {too_long, "a.EXE", kInputTooLong, kInputTooLong},
      {"a.mxs", too_long, kOutputTooLong, kOutputTooLong},
  };
  const PathSyntax posix{"/", PATH_MAX - 1};
  const PathSyntax windows{"\\/:", PATH_MAX - 1, true, true};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.input.substr(0, 40) << " -> "
                                    << row.output.substr(0, 40) << " (" << row.output.size()
                                    << " bytes)");
    EXPECT_EQ(CheckOutputName(row.input.c_str(), row.output.c_str(), posix), row.expected);
    EXPECT_EQ(CheckOutputName(row.input.c_str(), row.output.c_str(), windows),
              row.windows_expected);
  }
}

// The devices of Windows by the last name of a path, in any case, with any
// extension, blanks before it, and the superscript port numbers.
TEST(Naming, FindsTheDeviceAWindowsNameStandsFor) {
  const struct {
    const char* path;
    const char* device;
  } rows[] = {
      {"nul.exe", "NUL"},
      {"dist\\Aux.tar.gz", "AUX"},
      {"C:con", "CON"},
      {"d/prn.", "PRN"},
      {"com1 .txt", "COM1"},
      {"LPT9.log", "LPT9"},
      {"lpt\xC2\xB9.exe", "LPT\xC2\xB9"},
      {"Com\xC2\xB3", "COM\xC2\xB3"},
      {"conout$.txt", "CONOUT$"},
      {"dist\\nul", "NUL"},
      // Given alone, NUL and CON discard or show the output, as meant; so does
      // a path in the device namespace.
      {"NUL", ""},
      {"con", ""},
      {"\\\\.\\COM1", ""},
      {"nullify.exe", ""},
      {"com0.exe", ""},
      {"com10.exe", ""},
      {"lpt\xC2\xB4.exe", ""},  // an acute accent, no digit
      {"a.nul", ""},
      {"con\\tool.exe", ""},   // a folder of that name is no device
      {"", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(DeviceNameOf(row.path, "\\/:"), row.device);
  }
}

// Windows paths (UTF-8 in mlxkit.exe): '\', '/' and a drive's ':' end a
// folder's name.
TEST(Naming, DerivesWindowsPathsBehindEitherSlashOrADrive) {
  const struct {
    const char* input;
    const char* compiled;
  } rows[] = {
      {"C:\\work\\v1.0\\tool.mxs", "C:\\work\\v1.0\\tool.EXE"},
      {"C:v1.0", "C:v1.EXE"},
      {"d.x/sub\\a.b.c", "d.x/sub\\a.EXE"},
      {"\\\\?\\C:\\폴더 📁.d\\스크립트", "\\\\?\\C:\\폴더 📁.d\\스크립트.EXE"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(NameOutputPath(row.input, nullptr, Direction::kCompile, "\\/:"), row.compiled);
  }
}

// No cap below the system's own: a name of 4,000 bytes is derived whole.
TEST(Naming, DerivesNamesLongerThanTheWindowsStore) {
  std::string folder;
  while (folder.size() < 3980) folder += std::string(200, 'f') + ".d/";
  const std::string input = folder + "tool.v1.mxs";
  EXPECT_EQ(NameOutputPath(input.c_str(), nullptr, Direction::kCompile), folder + "tool.EXE");
}

}  // namespace
}  // namespace mlx::kit
