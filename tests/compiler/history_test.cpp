// History update over an in-memory settings section.
#include "compiler/history.h"

#include <gtest/gtest.h>

#include "tests/compiler/fake_profile.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using mlx::testing::FakeProfile;

// "f1" to "f16": the entries of a full history.
std::string Entry(int n) {
  std::string s = "f";
  s += std::to_string(n);
  return s;
}

FakeProfile FullProfile() {
  FakeProfile p;
  for (int n = 1; n <= 16; ++n) {
    char key[8];
    mlx::HistoryKey(n, key);
    p.values[key] = Entry(n);
  }
  return p;
}

TEST(History, KeysAreTwoDigits) {
  char key[8];
  mlx::HistoryKey(1, key);
  EXPECT_STREQ(key, "Hist01");
  mlx::HistoryKey(16, key);
  EXPECT_STREQ(key, "Hist16");
}

TEST(History, NameAtPositionFiveMovesToTheTop) {
  FakeProfile p = FullProfile();
  mlx::PushHistory(p, "f5");
  const std::vector<std::string> expected = {"f5", "f1", "f2", "f3", "f4", "f6", "f7", "f8",
                                             "f9", "f10", "f11", "f12", "f13", "f14", "f15",
                                             "f16"};
  EXPECT_EQ(p.List(), expected);
  const std::vector<std::string> written = {"Hist05", "Hist04", "Hist03", "Hist02", "Hist01"};
  EXPECT_EQ(p.written_keys, written);  // entries below the old place are not touched
}

TEST(History, NewNameDropsTheLastEntry) {
  FakeProfile p = FullProfile();
  mlx::PushHistory(p, "new");
  std::vector<std::string> expected = {"new"};
  for (int n = 1; n <= 15; ++n) expected.push_back(Entry(n));
  EXPECT_EQ(p.List(), expected);
}

TEST(History, EmptyFileGetsAllSixteenKeys) {
  FakeProfile p;
  mlx::PushHistory(p, "C:\\a.mxs");
  std::vector<std::string> expected(16, "");
  expected[0] = "C:\\a.mxs";
  EXPECT_EQ(p.List(), expected);
}

TEST(History, EntriesAreCaseSensitive) {
  FakeProfile p;
  mlx::PushHistory(p, "C:\\a.mxs");
  mlx::PushHistory(p, "c:\\A.MXS");
  EXPECT_EQ(p.List()[0], "c:\\A.MXS");
  EXPECT_EQ(p.List()[1], "C:\\a.mxs");
  mlx::PushHistory(p, "C:\\a.mxs");
  EXPECT_EQ(p.List()[0], "C:\\a.mxs");
  EXPECT_EQ(p.List()[1], "c:\\A.MXS");
  EXPECT_EQ(p.List()[2], "");
}

TEST(History, TopNameIsRewrittenOnly) {
  FakeProfile p = FullProfile();
  mlx::PushHistory(p, "f1");
  EXPECT_EQ(p.List(), FullProfile().List());
  EXPECT_EQ(p.written_keys, std::vector<std::string>{"Hist01"});
}

TEST(History, LongValuesAreShiftedCutTo511Bytes) {
  FakeProfile p;
  p.values["Hist01"] = std::string(600, 'x');
  mlx::PushHistory(p, "a");
  EXPECT_EQ(p.List()[0], "a");
  EXPECT_EQ(p.List()[1], std::string(511, 'x'));
}

struct SettingsPathRow {
  const char* what;
  std::string module_path;
  std::string expected;  // empty: does not fit
};

TEST(SettingsPath, ReplacesTheBaseNameOfTheModulePath) {
  const std::string dir501 = "Z:\\" + std::string(497, 'd') + "\\";  // 501 bytes
  const SettingsPathRow rows[] = {
      {"beside the program", "C:\\Tools\\mlxkit32.exe", "C:\\Tools\\MLXKIT.INI"},
      {"no directory", "mlxkit32.exe", "MLXKIT.INI"},
      {"slash and colon end a directory too", "C:a/b:mlx.exe", "C:a/b:MLXKIT.INI"},
      {"trail byte 0x5C in a directory", "Z:\\\x95\x5C\\mlx.exe", "Z:\\\x95\x5C\\MLXKIT.INI"},
      {"trail byte 0x5C in the base name", "Z:\\x\x95\x5C.exe", "Z:\\MLXKIT.INI"},
      {"result of exactly 511 bytes", dir501 + "m.exe", dir501 + "MLXKIT.INI"},
      {"one byte more", "Z:\\" + std::string(498, 'd') + "\\m.exe", ""},
      {"long base name, short result", "Z:\\" + std::string(500, 'm'), "Z:\\MLXKIT.INI"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    char path[mlx::kPathStore];
    ASSERT_LT(row.module_path.size(), sizeof path);
    row.module_path.copy(path, row.module_path.size());
    path[row.module_path.size()] = '\0';
    EXPECT_EQ(mlx::PlaceSettingsFileName(path, mlx::NextCp932Char), !row.expected.empty());
    EXPECT_EQ(std::string(path), row.expected);
  }
}

TEST(SettingsPath, UnterminatedPathIsRefused) {
  char path[mlx::kPathStore];
  std::memset(path, 'a', sizeof path);
  EXPECT_FALSE(mlx::PlaceSettingsFileName(path, mlx::NextCp932Char));
  EXPECT_EQ(path[0], '\0');
}

}  // namespace
