// mlx_winetest: the library of every Wine end-to-end test.
//
// A test runs a Windows program of the cross build under Wine (the bench's
// own 32-bit prefix, code page 932, headless) through mlxauto.exe, which
// answers and records every message box of the program and can drive its
// dialogs. Texts the programs see are CP932 bytes; write them in the test as
// Cp932("...") from UTF-8 literals and compare bytes exactly.
//
//   #include "winetest.h"
//   using namespace winetest;
//
//   TEST(Recompile, RefusesPlainFile) {
//     WriteFile(ScratchDir() / "x.exe", "not compiled");
//     Result r = Execute({.program = CrossBin() / "mlxkit32.exe", .tail = "/R x.exe"});
//     ExpectBoxes(r, {{.caption = Cp932("Batch File Compiler for Marlixen"),
//                      .text = Cp932("...(x.exe)"), .owned = false, .buttons = Buttons({Button::Ok})}});
//     EXPECT_EQ(r.exit_code, 0);
//     EXPECT_FALSE(std::filesystem::exists(ScratchDir() / "x.MXS"));
//   }
//
// Dialogs are driven by steps, executed in order; boxes appearing meanwhile
// take their answers from Launch::answers in order (no answer left: OK):
//
//   Launch run{.program = CrossBin() / "mlxkit32.exe",
//              .answers = {Button::Yes},
//              .steps = {WaitDialog(1300), SetText(1300, Cp932("a.mxs")), Click(1),
//                        ListItems(1300), CloseWith(2)}};
//   Result r = Execute(run);  // Lines(r.values[0]): the list items
//
// (The struct is not called Run: inside a TEST body that name is
// testing::Test::Run.)
//
// Registry: tests that change the registry of the prefix must not run in
// parallel with each other. Register them with the CTest property
// RESOURCE_LOCK wine_registry:
//   mlx_add_wine_test(launcher_wine_test launcher_test.cpp PROPERTIES RESOURCE_LOCK wine_registry)
//
// Running a test binary directly works once the prefix exists (made by the
// CTest fixture: `ctest --preset native -R wine_prefix_setup`);
// without a running server each Wine start then costs about a second.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/protocol.h"
#include "scratch.h"

namespace winetest {

using mlxauto::Box;
using mlxauto::Button;
using mlxauto::OpenFile;
using mlxauto::RegOp;
using mlxauto::Root;
using mlxauto::Step;
using Answer = mlxauto::Button;

// ---- Texts and paths ------------------------------------------------------

// UTF-8 to CP932 bytes and back (iconv). A character that does not convert
// is a failure of the calling test.
std::string Cp932(std::string_view utf8);
std::string Utf8(std::string_view cp932);

// A Linux path as the programs see it, in CP932: /a/b -> "Z:\a\b".
std::string WinPath(const std::filesystem::path& path);
// The same in UTF-8, for wine's own command line (wine reads its arguments in
// the Linux locale).
std::string WinPathUtf8(const std::filesystem::path& path);
// "text" in double quotes.
std::string Quoted(std::string_view text);
// A Windows path (CP932) on the Linux side: "Z:\a\表" -> /a/表,
// "C:\x" -> <prefix>/drive_c/x, "a\b" -> a/b.
std::filesystem::path UnixPath(std::string_view cp932_path);

std::filesystem::path CrossBin();  // build/cross/bin: the Windows programs
std::filesystem::path WineLoader();  // the wine that runs them
// This process's environment with the bench's Wine settings (its prefix and
// tests/wine/wine.env) in place of any of the same names.
std::vector<std::string> WineEnvironment();
std::filesystem::path Prefix();    // the bench's Wine prefix
// The folder of the current test (tests/support/scratch.h): below a short
// root, /tmp/mlxw/<hash of the build tree>; emptied on the first call in
// each test, later calls in the same test return it.
using mlx::test::ScratchDir;

std::optional<std::string> ReadFile(const std::filesystem::path& path);  // nullopt: missing
void WriteFile(const std::filesystem::path& path, std::string_view bytes);  // makes parent dirs
// Splits a ListItems value into its items.
std::vector<std::string> Lines(std::string_view text);

// ---- Steps ----------------------------------------------------------------

// Waits for a top-level window of the program (not a message box) with a
// control `control` and, when given, caption `caption` (CP932); later steps
// act on it. A dialog with a Press step on it counts once the press has been
// handled to the end (the handler's modal dialog closed and whatever the
// handler did after it done).
Step WaitDialog(int control, std::string caption = {});
Step SetText(int control, std::string cp932);  // WM_SETTEXT, exact bytes
Step Click(int control);                       // BM_CLICK; done when handled
Step GetText(int control);                     // value: the control's text (CP932)
Step IsChecked(int control);                   // value: "1" checked, "0" not
Step ListItems(int control);                   // value: combo/list items, "\n" after each
Step Select(int control, int index);           // CB_SETCURSEL + CBN_SELCHANGE
Step DropFiles(std::vector<std::string> cp932_paths);  // WM_DROPFILES on the dialog
Step CloseWith(int button);                    // BM_CLICK, then wait until the dialog is gone
Step CloseWindow();                            // WM_CLOSE, then wait until it is gone
// BM_CLICK sent, not waited for: for a button whose handler opens a modal
// dialog (a common dialog), which a WaitDialog step then picks up; a later
// WaitDialog for the pressed dialog waits until the click has been handled.
Step Press(int control);
// value: one line per control of the dialog (its direct children, in Z
// order, which is the template order): "<id>\t<class>\t<style as 8 hex
// digits>\t<text>\n"; the id as GetDlgCtrlID gives it (-1 -> 65535).
Step Controls();

// ---- Registry of the prefix ------------------------------------------------

// Values are REG_SZ with exact CP932 bytes; an empty name is the default value.
RegOp SetValue(Root root, std::string key, std::string name, std::string data);
RegOp DeleteKey(Root root, std::string key);  // the whole tree; missing is fine
RegOp GetValue(Root root, std::string key, std::string name);
// Applies `ops` in one Wine run; returns the results of the GetValue ops.
std::vector<std::optional<std::string>> EditRegistry(const std::vector<RegOp>& ops);
void SetClassesRootDefault(std::string key, std::string data);
void DeleteClassesRootKey(std::string key);
std::optional<std::string> ClassesRootDefault(std::string key);

// ---- Running a program ----------------------------------------------------

// What to run and how. Boxes that appear take the answers in order; with no
// answer left a box gets OK (a box without OK then counts as a problem).
struct Launch {
  std::filesystem::path program{};  // the .exe, also the application name for CreateProcessA
  std::string tail{};               // command line "\"<WinPath(program)>\" <tail>" (no blank if empty)
  std::string command_line{};       // if not empty: the whole command line, verbatim
  std::filesystem::path cwd{};      // current directory; empty: ScratchDir()
  std::vector<Answer> answers{};
  std::vector<std::pair<std::string, std::string>> env{};  // set for the program, CP932
  std::vector<Step> steps{};
  int timeout_ms = 60000;           // then the program is ended and Result::timed_out set (a guard
                                    // against a hang, generous for a loaded machine)
  bool follow_children = false;     // also record boxes of processes it starts; wait for them too
  std::vector<RegOp> registry{};    // applied before the start (mind RESOURCE_LOCK wine_registry)
  bool allow_problems = false;      // else each bench problem fails the test
  bool allow_timeout = false;       // else a timeout fails the test
  int helper_pause_ms = 0;          // mlxauto waits this long before each look at the windows
  // At each box, the files (not directories) that the program and the
  // processes followed hold open go to Box::open_files.
  bool list_open_files = false;
  // The leak check: list_open_files, and a box that finds any file still
  // open fails the test, as does a run without a box (nothing was checked).
  // A program shows its last box when its work is done; a launched
  // interpreter can show one (MLX_FIXTURE_BOX) while its launcher waits.
  bool expect_files_closed = false;
};

struct Result {
  bool started = false;
  int exit_code = -1;                   // of the started program (as GetExitCodeProcess)
  bool timed_out = false;
  std::vector<Box> boxes{};             // in the order they appeared
  std::vector<std::string> values{};    // of GetText/IsChecked/ListItems, in order
  std::vector<std::string> problems{};  // bench trouble: missing dialog or control, unusable answer...
  std::string command_line{};           // what the program was started with
  std::vector<std::pair<int, std::string>> left_running{};  // at the time limit: process index, executable
};

Result Execute(const Launch& run);

// Runs `wine args...` on the bench's prefix without mlxauto, for programs
// whose command line or environment is not CP932 text: the bench's
// environment with `extra_env` ("NAME=value", UTF-8) in place of any of the
// same names, the output going to `log`. Returns the exit status, or -1 when
// it had to be killed after `limit_ms` or could not be started (then `error`
// says why). Nothing started here keeps the test's own output open: a
// process left behind would make CTest wait for it.
int RunWine(const std::vector<std::string>& args, const std::filesystem::path& log, int limit_ms,
            std::string& error, const std::vector<std::string>& extra_env = {});

// ---- Checking -------------------------------------------------------------

// Fields left empty are not checked. Texts are CP932.
struct ExpectedBox {
  std::optional<std::string> caption{};
  std::optional<std::string> text{};
  std::optional<bool> owned{};
  std::optional<std::string> owner_caption{};
  std::optional<std::vector<int>> buttons{};
  std::optional<bool> icon{};
};

std::vector<int> Buttons(std::initializer_list<Button> buttons);
// The number of boxes and each listed field; failures show all boxes.
void ExpectBoxes(const Result& result, const std::vector<ExpectedBox>& expected);
// Byte equality with a message showing both as text and hex.
::testing::AssertionResult SameBytes(std::string_view want, std::string_view got);
// "表 (95 5C)": CP932 bytes for a failure message.
std::string Show(std::string_view cp932);
std::string Describe(const Box& box);
std::string Describe(const Result& result);

}  // namespace winetest

namespace mlxauto {
void PrintTo(const Box& box, std::ostream* os);
}  // namespace mlxauto
