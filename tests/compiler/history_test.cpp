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

// Fills every history key from 1 to 16 with its entry, so Hist05 holds "f5" and Hist16 holds
// "f16": a history with no free place left.
FakeProfile FullProfile() {
  FakeProfile p;
  for (int n = 1; n <= 16; ++n) {
    // Eight bytes are room enough for the longest key, "Hist16", with its terminator.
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

// `names`, then empty entries up to sixteen.
std::vector<std::string> Padded(std::vector<std::string> names) {
  // Padded({"a"}) gives "a" followed by fifteen empty strings, the list that a fresh settings
  // section shows after one push.
  names.resize(16, "");
  return names;
}

// One case of the push table: the profile at the start, the names pushed one after another, the
// sixteen entries expected after the last push, and the keys that last push wrote, in order.
struct PushRow {
  const char* what;
  FakeProfile start;
  std::vector<std::string> pushed;  // in order
  std::vector<std::string> expected;
  std::vector<std::string> written_keys;  // by the last push; empty: not checked
};

TEST(History, PushMovesOrAddsTheNameAtTheTop) {
  FakeProfile long_value;
  // A 600-byte value in Hist01 checks that an entry shifted down to Hist02 is cut to 511 bytes.
  long_value.values["Hist01"] = std::string(600, 'x');
  std::vector<std::string> new_first = {"new"};
  // "new" followed by f1 to f15: a name not yet in a full history pushes every entry down one
  // place and drops f16.
  for (int n = 1; n <= 15; ++n) new_first.push_back(Entry(n));
  const PushRow rows[] = {
      // Entries below the old place are not touched.
      {"name at position five moves to the top", FullProfile(), {"f5"},
       {"f5", "f1", "f2", "f3", "f4", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14",
        "f15", "f16"},
       {"Hist05", "Hist04", "Hist03", "Hist02", "Hist01"}},
      {"a new name drops the last entry", FullProfile(), {"new"}, new_first, {}},
      {"an empty file gets all sixteen keys", FakeProfile(), {"C:\\a.mxs"}, Padded({"C:\\a.mxs"}),
       {}},
      {"entries are case-sensitive", FakeProfile(), {"C:\\a.mxs", "c:\\A.MXS"},
       Padded({"c:\\A.MXS", "C:\\a.mxs"}), {}},
      {"a name met again in another case moves up", FakeProfile(),
       {"C:\\a.mxs", "c:\\A.MXS", "C:\\a.mxs"}, Padded({"C:\\a.mxs", "c:\\A.MXS"}), {}},
      {"the top name is rewritten only", FullProfile(), {"f1"}, FullProfile().List(), {"Hist01"}},
      {"long values are shifted cut to 511 bytes", long_value, {"a"},
       Padded({"a", std::string(511, 'x')}), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FakeProfile p = row.start;
    for (const auto& name : row.pushed) {
      // Cleared before each push, so written_keys holds only the writes of the last push; for "f5"
      // that is Hist05 down to Hist01.
      p.written_keys.clear();
      mlx::PushHistory(p, name.c_str());
    }
    EXPECT_EQ(p.List(), row.expected);
    if (!row.written_keys.empty()) {
      EXPECT_EQ(p.written_keys, row.written_keys);
    }
  }
}

struct SettingsPathRow {
  const char* what;
  std::string module_path;
  std::string expected;  // empty: does not fit
};

TEST(SettingsPath, ReplacesTheBaseNameOfTheModulePath) {
  // Three bytes for "Z:\", 497 'd's and one backslash make 501; with the 10 bytes of "MLXKIT.INI"
  // the result is 511 bytes, the most that fits, and one more 'd' is refused.
  const std::string dir501 = "Z:\\" + std::string(497, 'd') + "\\";  // 501 bytes
  // In the trail-byte rows, 0x95 0x5C is one two-byte character whose second byte equals a
  // backslash, so it must not end a directory.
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
    // The module path and its terminator must fit in the kPathStore buffer before the call works
    // on it.
    ASSERT_LT(row.module_path.size(), sizeof path);
    row.module_path.copy(path, row.module_path.size());
    path[row.module_path.size()] = '\0';
    // The call returns true exactly when a path is expected; an empty expected string marks a
    // refusal.
    EXPECT_EQ(mlx::PlaceSettingsFileName(path, mlx::NextCp932Char), !row.expected.empty());
    EXPECT_EQ(std::string(path), row.expected);
  }
}

TEST(SettingsPath, UnterminatedPathIsRefused) {
  char path[mlx::kPathStore];
  // Every byte is 'a', so no terminator lies within the buffer; the call refuses and leaves an
  // empty string.
  std::memset(path, 'a', sizeof path);
  EXPECT_FALSE(mlx::PlaceSettingsFileName(path, mlx::NextCp932Char));
  EXPECT_EQ(path[0], '\0');
}

}  // namespace
