// No DLL planting: a library left beside a program under the name of a
// system DLL it uses is never loaded, and the program still works. Wine is
// told to prefer a DLL found on the search path ("native,builtin"), as
// Windows does for every library that is not a known DLL, for the program
// under test alone (its AppDefaults key: WINEDLLOVERRIDES set for the
// program does not reach Wine's loader, and the fixture interpreter beside it
// would take a planted version.dll through Wine's user32).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packaging/messages.h"
#include "wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using winetest::Cp932;
using winetest::CrossBin;
using winetest::ScratchDir;
using winetest::WinPath;

// Puts the planted stand-ins of `names` into `dir`; returns their markers.
std::vector<fs::path> Plant(const fs::path& dir, const std::vector<std::string>& names) {
  std::vector<fs::path> markers;
  for (const std::string& name : names) {
    fs::copy_file(CrossBin() / "fixtures" / "planted" / (name + ".dll"), dir / (name + ".dll"),
                  fs::copy_options::overwrite_existing);
    markers.push_back(dir / (name + ".dll.loaded"));
  }
  return markers;
}

std::string AppKey(const std::string& program) {
  return "Software\\Wine\\AppDefaults\\" + program;
}

// Native first for `names` in the process of `program` only.
std::vector<winetest::RegOp> PreferNative(const std::string& program,
                                          const std::vector<std::string>& names) {
  std::vector<winetest::RegOp> ops = {winetest::DeleteKey(winetest::Root::CurrentUser,
                                                          AppKey(program))};
  for (const std::string& name : names) {
    ops.push_back(winetest::SetValue(winetest::Root::CurrentUser,
                                     AppKey(program) + "\\DllOverrides", name, "native,builtin"));
  }
  return ops;
}

void ExpectNoneLoaded(const std::vector<fs::path>& markers) {
  for (const fs::path& marker : markers) {
    EXPECT_FALSE(fs::exists(marker)) << "loaded: " << marker.filename().string();
  }
}

TEST(Planting, CompiledProgramLoadsNoLibraryFromItsFolder) {
  const std::vector<std::string> names = {"version", "comdlg32", "shell32"};
  const fs::path dir = ScratchDir() / "downloads";
  fs::create_directories(dir);
  const fs::path program = dir / "hello.EXE";
  const std::string script = "echo planted\r\n";
  mlx::launcher_test::WriteBytes(
      program, mlx::launcher_test::MakeCompiledProgram(
                   mlx::launcher_test::ReadBytes(CrossBin() / "mlxstb32.exe"), script, ""));
  fs::copy_file(CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE", dir / "MARLIX32.EXE");
  const std::vector<fs::path> markers = Plant(dir, names);
  const fs::path record = ScratchDir() / "record.txt";

  // Once with the interpreter starting, once with a box shown (user32 and
  // version.dll loaded on both ways).
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "started");
    fs::remove(record);
    winetest::Launch run;
    run.program = program;
    run.tail = "a";
    run.registry = PreferNative("hello.EXE", names);
    run.env = {{"MLX_FIXTURE_RECORD", WinPath(record)},
               {"PATH", "C:\\windows\\system32;C:\\windows"}};
    if (refused) {
      fs::copy_file(CrossBin() / "fixtures" / "v1_9" / "MARLIX32.EXE", dir / "MARLIX32.EXE",
                    fs::copy_options::overwrite_existing);
    }
    const winetest::Result result = winetest::Execute(run);
    ExpectNoneLoaded(markers);
    const auto fields = mlx::launcher_test::ReadRecord(record);
    ASSERT_TRUE(fields.has_value());
    if (refused) {
      EXPECT_EQ(result.exit_code, 0x204D5803);
      ASSERT_EQ(result.boxes.size(), 1u) << winetest::Describe(result);
      EXPECT_TRUE(fields->empty()) << "the interpreter ran";
    } else {
      EXPECT_EQ(result.exit_code, 0);
      winetest::ExpectBoxes(result, {});
      ASSERT_FALSE(fields->empty()) << "the interpreter did not run";
      EXPECT_EQ(fields->at("status"), "ok");
      EXPECT_EQ(fields->at("script"), script);
    }
  }
  winetest::EditRegistry({winetest::DeleteKey(winetest::Root::CurrentUser, AppKey("hello.EXE"))});
}

// mlxkit32.exe takes shell32 (drops) and comdlg32 (Browse) from the system
// directory: a silent compile, and the dialog with a drop and the open-file
// dialog, load neither planted copy. (version.dll is left out here: Wine's
// own user32, which every window program imports, imports it.)
TEST(Planting, CompilerLoadsNoLibraryFromItsFolder) {
  const std::vector<std::string> names = {"comdlg32", "shell32"};
  const fs::path dir = ScratchDir() / "tools";
  fs::create_directories(dir);
  const fs::path program = dir / "mlxkit32.exe";
  fs::copy_file(CrossBin() / "mlxkit32.exe", program, fs::copy_options::overwrite_existing);
  winetest::WriteFile(dir / "x.mxs", "echo x\r\n");
  const std::vector<fs::path> markers = Plant(dir, names);

  winetest::Launch silent;
  silent.program = program;
  silent.tail = "/S x.mxs";
  silent.cwd = dir;
  silent.registry = PreferNative("mlxkit32.exe", names);
  const winetest::Result compiled = winetest::Execute(silent);
  winetest::ExpectBoxes(compiled, {});
  EXPECT_TRUE(fs::exists(dir / "x.EXE")) << "the compile did not work";
  ExpectNoneLoaded(markers);

  constexpr int kExit = 2;
  constexpr int kBrowse = 1100;
  constexpr int kFileName = 1300;
  constexpr int kOpenFileTypes = 0x470;
  const std::string caption = mlx::kCaption;
  winetest::Launch dialog;
  dialog.program = program;
  dialog.cwd = dir;
  dialog.registry = PreferNative("mlxkit32.exe", names);
  dialog.steps = {winetest::WaitDialog(kFileName, caption),
                  winetest::DropFiles({"Z:\\dropped.mxs"}),
                  winetest::GetText(kFileName),
                  winetest::Press(kBrowse),
                  winetest::WaitDialog(kOpenFileTypes, Cp932("開く")),
                  winetest::CloseWith(2),
                  winetest::WaitDialog(kFileName, caption),
                  winetest::CloseWith(kExit)};
  const winetest::Result shown = winetest::Execute(dialog);
  winetest::ExpectBoxes(shown, {});
  ASSERT_EQ(shown.values.size(), 1u);
  EXPECT_EQ(shown.values[0], "Z:\\dropped.mxs") << "the drop did not work";
  ExpectNoneLoaded(markers);
  winetest::EditRegistry({winetest::DeleteKey(winetest::Root::CurrentUser, AppKey("mlxkit32.exe"))});
}

}  // namespace
