// mlxkit32.exe under Wine and the files it holds open at its last box, after
// a compile or a recompile with either template, with and without a password,
// and after a refusal: its handle table is read while the box is up.
//
// Known: both operations show their last message before they close the
// input (packaging/compile.cpp CompileWithBuffer, packaging/recompile.cpp),
// so the input is still open at the box. Each row lists that input; when the
// operations close it first, this test fails and the column goes. Anything
// else open there (the output, its temporary file) fails the test today.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "compiler_wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using mlx::compiler_test::Compiler;
using winetest::Cp932;

const std::string kScript = "echo handles\r\nexit\r\n";

// A silent compile for a row's setup.
void CompileSilently(const fs::path& dir, const std::string& tail) {
  const winetest::Result r = winetest::Execute({.program = Compiler(), .tail = "/S " + tail, .cwd = dir});
  ASSERT_TRUE(r.boxes.empty()) << winetest::Describe(r);
}

TEST(HandlesWine, NoFileStaysOpenAfterTheOperation) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> setup;
    std::string tail;
    const char* message;  // start of the one box's text
    const char* held;     // the file still open at the box (see above)
  };
  const auto script = [](const fs::path& dir) { winetest::WriteFile(dir / "s.mxs", kScript); };
  const auto compiled = [](std::string tail) {
    return [tail](const fs::path& dir) {
      winetest::WriteFile(dir / "s.mxs", kScript);
      CompileSilently(dir, tail);
      fs::remove(dir / "s.mxs");
    };
  };
  const Row rows[] = {
      {"compile, 32-bit, no password", script, "/32 s.mxs", "コンパイル完了", "s.mxs"},
      {"compile, 16-bit, password", script, "/16 s.mxs pw", "コンパイル完了", "s.mxs"},
      {"compile refused: already compiled",
       [](const fs::path& dir) { winetest::WriteFile(dir / "s.mxs", std::string(95, 'x') + "MXHDR"); }, "s.mxs",
       "すでにコンパイルされたファイルは処理できません", "s.mxs"},
      {"recompile, 32-bit, password", compiled("/32 s.mxs pw"), "/R s.EXE pw", "リコンパイル完了", "s.EXE"},
      {"recompile, 16-bit, no password", compiled("/16 s.mxs"), "/R s.EXE", "リコンパイル完了", "s.EXE"},
      {"recompile refused: wrong password", compiled("/32 s.mxs pw"), "/R s.EXE other", "パスワードが違います", "s.EXE"},
      {"recompile refused: not compiled",
       [](const fs::path& dir) { winetest::WriteFile(dir / "p.exe", kScript); }, "/R p.exe",
       "このファイルはコンパイルされてません", "p.exe"},
  };
  int number = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = winetest::ScratchDir() / ("row" + std::to_string(++number));
    fs::create_directories(dir);
    row.setup(dir);
    const winetest::Result r =
        winetest::Execute({.program = Compiler(), .tail = row.tail, .cwd = dir, .list_open_files = true});
    ASSERT_EQ(r.boxes.size(), 1u) << winetest::Describe(r);
    EXPECT_EQ(r.boxes[0].text.rfind(Cp932(row.message), 0), 0u) << winetest::Show(r.boxes[0].text);
    const std::vector<winetest::OpenFile>& open = r.boxes[0].open_files;
    ASSERT_EQ(open.size(), 1u) << "open at the box: only the input\n" << winetest::Describe(r);
    EXPECT_EQ(open[0].process, 0);
    EXPECT_TRUE(winetest::SameBytes(winetest::WinPath(dir / row.held), open[0].path));
  }
}

// The dialog outlives its operations: after a compile and a recompile (each
// box with its own input still open, as above; the recompile first asks
// before replacing the script, whose name it carries), a same-name refusal,
// which opens nothing (asked about replacing first, as the dialog always
// does), finds no file of either operation left open.
TEST(HandlesWine, DialogHoldsNoFileOfAnEarlierOperation) {
  constexpr int kExecute = 1, kExit = 2, kToProgram = 1200, kToScript = 1210, kFileName = 1300;
  const fs::path dir = winetest::ScratchDir() / "dialog";
  fs::create_directories(dir);
  fs::copy_file(Compiler(), dir / "mlxkit32.exe", fs::copy_options::overwrite_existing);
  winetest::WriteFile(dir / "s.mxs", kScript);
  const winetest::Result r = winetest::Execute(
      {.program = dir / "mlxkit32.exe",
       .cwd = dir,
       .answers = {winetest::Button::Ok, winetest::Button::Yes, winetest::Button::Ok, winetest::Button::Yes},
       .steps = {winetest::WaitDialog(kFileName), winetest::Click(kToProgram),
                 winetest::SetText(kFileName, "s.mxs"), winetest::Click(kExecute),
                 winetest::Click(kToScript), winetest::SetText(kFileName, "s.EXE"),
                 winetest::Click(kExecute),
                 // Compiling a program named like its output: refused before
                 // anything is opened.
                 winetest::Click(kToProgram), winetest::SetText(kFileName, "s.exe"),
                 winetest::Click(kExecute), winetest::CloseWith(kExit)},
       .list_open_files = true});
  ASSERT_EQ(r.boxes.size(), 5u) << winetest::Describe(r);
  EXPECT_EQ(r.boxes[0].text.rfind(Cp932("コンパイル完了"), 0), 0u) << winetest::Show(r.boxes[0].text);
  EXPECT_EQ(r.boxes[1].text, Cp932("s.MXSがすでに存在しますが実行しますか?")) << winetest::Show(r.boxes[1].text);
  EXPECT_EQ(r.boxes[2].text.rfind(Cp932("リコンパイル完了"), 0), 0u) << winetest::Show(r.boxes[2].text);
  EXPECT_EQ(r.boxes[3].text, Cp932("s.EXEがすでに存在しますが実行しますか?")) << winetest::Show(r.boxes[3].text);
  EXPECT_EQ(r.boxes[4].text, Cp932("作成元と作成先が同じファイル名のため処理を行なえません."));
  for (const size_t box : {3u, 4u})
    EXPECT_TRUE(r.boxes[box].open_files.empty()) << "open at box " << box + 1 << "\n" << winetest::Describe(r);
}

}  // namespace
