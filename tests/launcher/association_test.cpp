// Cutting the program path out of an association command.
#include "launcher/core/association.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// A file system of named present files that records every probe.
struct FakeFiles final : mlx::FileProbe {
  FakeFiles(std::set<std::string> present_files, std::vector<std::string> recorded)
      : present(std::move(present_files)), probes(std::move(recorded)) {}
  bool IsFileMissing(const char* path) override {
    probes.emplace_back(path);
    return present.count(path) == 0;
  }

  std::set<std::string> present;
  std::vector<std::string> probes;
};

struct CutRow {
  const char* command;
  std::set<std::string> present;
  const char* path;
  std::vector<std::string> probes;
};

TEST(AssociationPath, CutsQuotedAndProbesUnquotedCommands) {
  const std::string program = "C:\\Program Files\\MX\\MARLIX32.EXE";
  const CutRow rows[] = {
      // Quoted: verbatim, no probe, even when the file is absent.
      {"\"C:\\Program Files\\MX\\MARLIX32.EXE\" \"%1\"", {}, "C:\\Program Files\\MX\\MARLIX32.EXE", {}},
      {"\"C:\\MX\\MARLIX32.EXE", {}, "C:\\MX\\MARLIX32.EXE", {}},
      {"\"\" %1", {}, "", {}},
      {"\"", {}, "", {}},
      // Unquoted with the program present: cut at the first blank whose
      // leading text exists.
      {"C:\\Program Files\\MX\\MARLIX32.EXE %1", {program}, "C:\\Program Files\\MX\\MARLIX32.EXE",
       {"C:\\Program", program}},
      // Unquoted without it: the whole value, placeholder and all.
      {"C:\\Program Files\\MX\\MARLIX32.EXE %1", {}, "C:\\Program Files\\MX\\MARLIX32.EXE %1",
       {"C:\\Program", program}},
      // The first existing leading part wins.
      {"C:\\tool C:\\tool x", {"C:\\tool", "C:\\tool C:\\tool"}, "C:\\tool", {"C:\\tool"}},
      // Every blank is a probe: two in a row give a probe with a trailing blank.
      {"a  b", {}, "a  b", {"a", "a "}},
      {"a  b", {"a "}, "a ", {"a", "a "}},
      // A tab is no separator.
      {"C:\\MX\\MARLIX32.EXE\t%1", {"C:\\MX\\MARLIX32.EXE"}, "C:\\MX\\MARLIX32.EXE\t%1", {}},
      {" C:\\x.exe", {}, " C:\\x.exe", {""}},
      {"", {}, "", {}},
      // A double-byte character with the trail byte 0x5C passes the byte scan whole.
      {"C:\\\x95\x5c\\MARLIX32.EXE %1", {"C:\\\x95\x5c\\MARLIX32.EXE"}, "C:\\\x95\x5c\\MARLIX32.EXE",
       {"C:\\\x95\x5c\\MARLIX32.EXE"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    FakeFiles files{row.present, {}};
    char buffer[512];
    snprintf(buffer, sizeof buffer, "%s", row.command);
    mlx::launcher::CutAssociationPath(buffer, files);
    EXPECT_STREQ(buffer, row.path);
    EXPECT_EQ(files.probes, row.probes);
  }
}

// Values of 511 bytes, the longest the registry step reads (a longer one is
// refused by the registry read itself), each in a buffer of exactly 512
// bytes so that a write past the terminator is caught.
TEST(AssociationPath, ValuesOf511Bytes) {
  const std::string x509(509, 'x');
  const std::string program = "C:\\" + std::string(500, 'p');  // 503 bytes
  struct Row {
    const char* what;
    std::string command;
    std::set<std::string> present;
    std::string path;
    size_t probes;
  } rows[] = {
      {"quoted", "\"" + x509 + "\"", {}, x509, 0},
      {"quoted, no closing quote", "\"" + x509 + "y", {}, x509 + "y", 0},
      {"unquoted, no blank", std::string(511, 'x'), {}, std::string(511, 'x'), 0},
      {"unquoted, program present", program + " \"%1\" %*", {program}, program, 1},
      {"unquoted, program missing", program + " \"%1\" %*", {}, program + " \"%1\" %*", 2},
      {"last byte a blank", std::string(510, 'x') + " ", {std::string(510, 'x')},
       std::string(510, 'x'), 1},
      {"last byte a lead byte", std::string(510, 'x') + "\x95", {}, std::string(510, 'x') + "\x95",
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(row.command.size(), 511u);
    auto buffer = std::make_unique<char[]>(512);
    std::memcpy(buffer.get(), row.command.c_str(), 512);
    FakeFiles files{row.present, {}};
    mlx::launcher::CutAssociationPath(buffer.get(), files);
    EXPECT_EQ(std::string(buffer.get()), row.path);
    EXPECT_EQ(files.probes.size(), row.probes);
  }
}

TEST(AssociationPath, UnquotedScanLeavesTheTextWhole) {
  FakeFiles files{{"C:\\a b"}, {}};
  char text[] = "C:\\a b c d";
  EXPECT_EQ(mlx::launcher::FindUnquotedPathEnd(text, files), 6u);
  EXPECT_STREQ(text, "C:\\a b c d");
  EXPECT_EQ(files.probes, (std::vector<std::string>{"C:\\a", "C:\\a b"}));
}

}  // namespace
