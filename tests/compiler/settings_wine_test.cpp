// Where mlxkit32.exe keeps its recent-file history: MLXKIT.INI beside the
// program when that folder takes it, else %APPDATA%\mlxkit\MLXKIT.INI, as
// for a copy installed under Program Files. The unwritable folder is a
// folder of mode 0555 for a user who is not root, and for root (who ignores
// modes) one with the immutable attribute where the file system has it; a
// directory in the settings file's place cannot be written on any file
// system.
#include <gtest/gtest.h>
#include <unistd.h>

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

// A folder that takes no new file from this user, writable again however the
// test ends: mode 0555 for a user who is not root, the immutable attribute
// for root.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(fs::path dir) : dir_(std::move(dir)) {}
  ~UnwritableFolder() {
    if (immutable_) SetImmutable(dir_, false);
    if (read_only_) fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  // Empty when the folder no longer takes a new file; else why not.
  std::string Make() {
    if (geteuid() != 0) {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
      read_only_ = true;
    } else if (SetImmutable(dir_, true)) {
      immutable_ = true;
    } else {
      return "root ignores a folder's mode, and the file system of " + dir_.string() +
             " has no immutable attribute (chattr +i)";
    }
    std::ofstream probe(dir_ / "probe");
    if (probe.is_open()) return "the unwritable folder " + dir_.string() + " took a new file";
    return {};
  }

 private:
  fs::path dir_;
  bool immutable_ = false;
  bool read_only_ = false;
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

enum class Before { kNothing, kDirectory, kHistoryOfA };

struct Row {
  const char* what;
  bool unwritable;     // the program's folder takes no new file
  Before before;       // what MLXKIT.INI beside the program is at the start
  bool per_user;       // where the history is expected
  const char* listed;  // the list on the next start
};

// Starts the copy of mlxkit32.exe in folder `number`, executes "b.exe" and
// starts it again: where the history went and what the next start lists.
void CheckRow(const Row& row, int number) {
  SCOPED_TRACE(row.what);
  const fs::path installed = ScratchDir() / std::to_string(number);
  const fs::path appdata = ScratchDir() / ("appdata" + std::to_string(number));
  fs::create_directories(installed);
  fs::create_directories(appdata);
  fs::create_directories(ScratchDir() / "case");
  fs::copy_file(Compiler(), installed / "mlxkit32.exe");
  const fs::path beside = installed / "MLXKIT.INI";
  if (row.before == Before::kDirectory) fs::create_directory(beside);
  if (row.before == Before::kHistoryOfA) WriteFile(beside, "[Quire]\r\nHist01=a.exe\r\n");

  UnwritableFolder guard{installed};
  if (row.unwritable) {
    const std::string why = guard.Make();
    ASSERT_EQ(why, "");
  }

  const Result first = Open(installed / "mlxkit32.exe", appdata,
                            {Click(kToScript), SetText(kFileName, "b.exe"), Click(kExecute)});
  EXPECT_EQ(first.exit_code, 0) << Describe(first);
  ExpectBoxes(first, {{.caption = kCaption, .text = PathText("ファイルのオープンができません", "b.exe")}});

  const fs::path per_user = appdata / "mlxkit" / "MLXKIT.INI";
  if (row.per_user) {
    EXPECT_TRUE(SameBytes(FirstHistory(), ReadFile(per_user).value_or("<missing>")));
    if (row.before == Before::kNothing) {
      EXPECT_FALSE(fs::exists(beside));
    }
  } else {
    EXPECT_FALSE(fs::exists(appdata / "mlxkit")) << "a per-user folder was made";
    if (row.before == Before::kNothing) {
      EXPECT_TRUE(SameBytes(FirstHistory(), ReadFile(beside).value_or("<missing>")));
    }
  }

  // The next start reads the history back from the same file.
  const Result second = Open(installed / "mlxkit32.exe", appdata, {ListItems(kFileName)});
  EXPECT_EQ(second.exit_code, 0) << Describe(second);
  ASSERT_EQ(second.values.size(), 1u) << Describe(second);
  EXPECT_EQ(second.values[0], row.listed);
}

TEST(SettingsFile, HistoryBesideTheProgramOrPerUserWhenTheSettingsFileCannotBeWritten) {
  const Row rows[] = {
      {"portable copy in a writable folder", false, Before::kNothing, false, "b.exe\n"},
      {"a directory in the settings file's place", false, Before::kDirectory, true, "b.exe\n"},
  };
  for (const Row& row : rows) CheckRow(row, static_cast<int>(&row - rows));
}

TEST(SettingsFile, HistoryPerUserWhenTheProgramsFolderCannotBeWritten) {
  {
    const fs::path probe = ScratchDir() / "probe";
    fs::create_directories(probe);
    UnwritableFolder folder{probe};
    const std::string why = folder.Make();
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const Row rows[] = {
      {"installed copy in a folder nobody can write", true, Before::kNothing, true, "b.exe\n"},
      {"a settings file that can be written, in a folder that cannot", true, Before::kHistoryOfA,
       false, "b.exe\na.exe\n"},
  };
  for (const Row& row : rows) CheckRow(row, static_cast<int>(&row - rows));
}

// No file is made or probed for until a history is written: a start that
// records nothing leaves the program's folder and the user's application
// data as they were, even where the program's folder takes no file (under
// Controlled Folder Access a probe there would be blocked, and reported, at
// every start).
TEST(SettingsFile, AStartThatRecordsNothingMakesNothing) {
  const fs::path installed = ScratchDir() / "installed";
  const fs::path appdata = ScratchDir() / "appdata";
  fs::create_directories(installed);
  fs::create_directories(appdata);
  fs::create_directories(ScratchDir() / "case");
  fs::copy_file(Compiler(), installed / "mlxkit32.exe");
  UnwritableFolder guard{installed};
  if (const std::string why = guard.Make(); !why.empty()) GTEST_SKIP() << why;
  const Result run = Open(installed / "mlxkit32.exe", appdata, {ListItems(kFileName)});
  EXPECT_EQ(run.exit_code, 0) << Describe(run);
  ASSERT_EQ(run.values.size(), 1u) << Describe(run);
  EXPECT_EQ(run.values[0], "");
  EXPECT_FALSE(fs::exists(appdata / "mlxkit")) << "a per-user folder was made";
  EXPECT_FALSE(fs::exists(installed / "MLXKIT.INI"));
}

}  // namespace
