// A compiled program under Wine holds no file open while it waits for the
// interpreter: the fixture interpreter shows a box last (MLX_FIXTURE_BOX),
// and while it is up the bench reads the handle tables of the launcher and
// of the interpreter. Both templates, with and without a password.
#include <filesystem>
#include <string>

#include "winetest.h"

namespace {

namespace fs = std::filesystem;

const std::string kScript = "echo launched\r\n";

struct Row {
  const char* what;
  const char* tail;  // mlxkit32.exe's silent compile
};

TEST(LaunchHandlesWine, NoFileStaysOpenWhileTheInterpreterRuns) {
  const fs::path interpreter = winetest::CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE";
  ASSERT_TRUE(fs::exists(interpreter)) << "build the cross preset first: " << interpreter;
  const Row rows[] = {
      {"32-bit, no password", "/S /32 p.mxs"},
      {"32-bit, password", "/S /32 p.mxs pw"},
      {"16-bit, no password", "/S /16 p.mxs"},
      {"16-bit, password", "/S /16 p.mxs pw"},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = winetest::ScratchDir() / std::to_string(++number);
    fs::create_directories(dir);
    winetest::WriteFile(dir / "p.mxs", kScript);
    fs::copy_file(interpreter, dir / "MARLIX32.EXE");
    const winetest::Result compiled = winetest::Execute(
        {.program = winetest::CrossBin() / "mlxkit32.exe", .tail = row.tail, .cwd = dir});
    ASSERT_TRUE(compiled.boxes.empty()) << winetest::Describe(compiled);
    ASSERT_TRUE(fs::exists(dir / "p.EXE"));

    const fs::path record = dir / "record.txt";
    const winetest::Result r = winetest::Execute({.program = dir / "p.EXE",
                                                  .tail = "a",
                                                  .cwd = dir,
                                                  .env = {{"MLX_FIXTURE_RECORD", winetest::WinPath(record)},
                                                          {"MLX_FIXTURE_BOX", "1"}},
                                                  .follow_children = true,
                                                  .expect_files_closed = true});
    ASSERT_EQ(r.boxes.size(), 1u) << winetest::Describe(r);
    EXPECT_GE(r.boxes[0].process, 1) << "the interpreter's box";
    const std::string text = winetest::ReadFile(record).value_or("");
    EXPECT_NE(text.find("status 2\nok\n"), std::string::npos) << text;
  }
}

}  // namespace
