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

#include "wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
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

}  // namespace
