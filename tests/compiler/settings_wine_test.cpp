// Where mlxkit32.exe keeps its recent-file history: MLXKIT.INI beside the
// program when that folder takes it, else %APPDATA%\mlxkit\MLXKIT.INI, as
// for a copy installed under Program Files. The unwritable folder is made
// with the immutable attribute, which holds for root too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "compiler_wine_support.h"
#include "packaging/messages.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using namespace mlx::compiler_test;
using namespace winetest;

constexpr int kExecute = 1;
constexpr int kExit = 2;
constexpr int kToScript = 1210;
constexpr int kFileName = 1300;

const std::string kCaption = mlx::kCaption;

bool SetImmutable(const fs::path& dir, bool on) {
  const std::string command =
      std::string("chattr ") + (on ? "+i" : "-i") + " '" + dir.string() + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// Takes the immutable attribute off again however the test ends.
struct ImmutableFolder {
  fs::path dir;
  bool on = false;
  ~ImmutableFolder() {
    if (on) SetImmutable(dir, false);
  }
};

// What a first Execute of "b.exe" leaves in a settings file that did not
// exist: all sixteen keys, from Hist16 down.
std::string FirstHistory() {
  std::string text = "[Quire]\r\n";
  for (int n = 16; n >= 2; --n) text += (n < 10 ? "Hist0" : "Hist") + std::to_string(n) + "=\r\n";
  return text + "Hist01=b.exe\r\n";
}

Result Open(const fs::path& program, const fs::path& appdata, std::vector<Step> steps) {
  std::vector<Step> all = {WaitDialog(kFileName, kCaption)};
  all.insert(all.end(), steps.begin(), steps.end());
  all.push_back(CloseWith(kExit));
  return Execute({.program = program,
                  .cwd = ScratchDir() / "case",
                  .env = {{"APPDATA", WinPath(appdata)}},
                  .steps = all});
}

struct Row {
  const char* what;
  bool writable;  // the program's folder
};

TEST(SettingsFile, HistoryBesideTheProgramOrPerUserWhenItsFolderCannotBeWritten) {
  const Row rows[] = {
      {"portable copy in a writable folder: beside the program, nothing per user", true},
      {"installed copy in a folder nobody can write: per user", false},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path installed = ScratchDir() / std::to_string(++number);
    const fs::path appdata = ScratchDir() / ("appdata" + std::to_string(number));
    fs::create_directories(installed);
    fs::create_directories(appdata);
    fs::create_directories(ScratchDir() / "case");
    fs::copy_file(Compiler(), installed / "mlxkit32.exe");

    ImmutableFolder guard{installed};
    if (!row.writable) {
      if (!SetImmutable(installed, true)) {
        GTEST_SKIP() << "the file system of " << installed << " has no immutable attribute";
      }
      guard.on = true;
      // The folder refuses a new file even to root.
      std::ofstream probe(installed / "probe");
      ASSERT_FALSE(probe.is_open()) << "the immutable folder took a new file";
    }

    const Result first = Open(installed / "mlxkit32.exe", appdata,
                              {Click(kToScript), SetText(kFileName, "b.exe"), Click(kExecute)});
    EXPECT_EQ(first.exit_code, 0) << Describe(first);
    ExpectBoxes(first, {{.caption = kCaption, .text = PathText("ファイルのオープンができません", "b.exe")}});

    const fs::path beside = installed / "MLXKIT.INI";
    const fs::path per_user = appdata / "mlxkit" / "MLXKIT.INI";
    const fs::path kept = row.writable ? beside : per_user;
    EXPECT_TRUE(SameBytes(FirstHistory(), ReadFile(kept).value_or("<missing>")));
    if (row.writable) {
      EXPECT_FALSE(fs::exists(appdata / "mlxkit")) << "a portable copy made a per-user folder";
    } else {
      EXPECT_FALSE(fs::exists(beside));
    }

    // The next start reads the history back from the same file.
    const Result second = Open(installed / "mlxkit32.exe", appdata, {ListItems(kFileName)});
    EXPECT_EQ(second.exit_code, 0) << Describe(second);
    ASSERT_EQ(second.values.size(), 1u) << Describe(second);
    EXPECT_EQ(second.values[0], "b.exe\n");
  }
}

}  // namespace
