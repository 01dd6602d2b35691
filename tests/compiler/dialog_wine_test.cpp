// The main dialog of mlxkit32.exe under Wine, driven from outside: its
// controls, start state, Execute with its question and refusals, the
// recent-file history in MLXKIT.INI, the password field, drops, Browse and
// Help.
//
// Every test runs its own copy of the program from its scratch directory, so
// the settings file beside the program belongs to that test alone and tests
// can run in parallel. The files a case works on lie in the subdirectory
// "case", the program's current directory, and are named relative to it, as
// a user typing a bare name would.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compiler_wine_support.h"
#include "operation_fixtures.h"
#include "packaging/messages.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using namespace mlx::compiler_test;
using namespace winetest;
using mlx::test::Bytes;

// Control ids of dialog template 1000.
constexpr int kExecute = 1;
constexpr int kExit = 2;
constexpr int kBrowse = 1100;
constexpr int kHelp = 1110;
constexpr int kToProgram = 1200;
constexpr int kToScript = 1210;
constexpr int kFormat16 = 1260;
constexpr int kFormat32 = 1270;
constexpr int kFileName = 1300;
constexpr int kPassword = 1400;

// Controls of Wine's open-file dialog: file type list, file name, read-only box.
constexpr int kOpenFileTypes = 0x470;
constexpr int kOpenFileName = 0x47C;
constexpr int kOpenReadOnly = 0x410;

const std::string kCaption = mlx::kCaption;
const std::string kScript = "echo \x95\x5C\x8E\xA6\r\nexit\r\n";  // 表示, trail byte 0x5C

fs::path Program() {
  const fs::path copy = ScratchDir() / "mlxkit32.exe";
  if (!fs::exists(copy)) fs::copy_file(Compiler(), copy);
  return copy;
}

fs::path Ini() { return ScratchDir() / "MLXKIT.INI"; }

// An empty case directory and no settings file.
fs::path FreshCase() {
  const fs::path dir = ScratchDir() / "case";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::remove(Ini());
  return dir;
}

// Opens the dialog, runs `steps` on it, then closes it with `close`.
Result RunDialog(std::vector<Step> steps, std::vector<Button> answers = {},
                 Step close = winetest::CloseWith(kExit), bool follow_children = false) {
  std::vector<Step> all = {winetest::WaitDialog(kFileName, kCaption)};
  all.insert(all.end(), steps.begin(), steps.end());
  all.push_back(close);
  const Result r = winetest::Execute({.program = Program(),
                                      .cwd = ScratchDir() / "case",
                                      .answers = answers,
                                      .steps = all,
                                      .follow_children = follow_children});
  EXPECT_TRUE(r.started) << winetest::Describe(r);
  EXPECT_EQ(r.exit_code, 0);
  return r;
}

// ---- Expected boxes ---------------------------------------------------------

// Every box of the dialog process is owned by the dialog.
ExpectedBox Box(const std::string& cp932_text) {
  return {.caption = kCaption, .text = cp932_text, .owned = true, .owner_caption = kCaption,
          .buttons = winetest::Buttons({Button::Ok}), .icon = false};
}

ExpectedBox Question(const std::string& cp932_output) {
  return {.caption = kCaption, .text = cp932_output + Cp932("がすでに存在しますが実行しますか?"),
          .owned = true, .owner_caption = kCaption,
          .buttons = winetest::Buttons({Button::Yes, Button::No}), .icon = false};
}

const std::string kSameName = Cp932("作成元と作成先が同じファイル名のため処理を行なえません.");

// Every build embeds both launchers as templates, so a compile that gets as
// far as the template is done.
ExpectedBox CompileOutcome(const std::string& output) {
  return Box(PathText("コンパイル完了", output));
}

std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A compiled program for the recompile direction; the template in front is
// never read there, so any bytes do.
std::string CompiledProgram(const std::string& password) {
  return ToString(mlx::test::ReferenceProgram(ToBytes("MZ" + std::string(300, '\x90')),
                                              ToBytes(kScript), mlx::test::Settings(password)));
}

// ---- Files ------------------------------------------------------------------

std::string Key(int n) { return (n < 10 ? "Hist0" : "Hist") + std::to_string(n); }

// A settings file as an editor would leave it: section Quire with the given
// values as Hist01, Hist02, ... in that order.
std::string IniWith(const std::vector<std::string>& values) {
  std::string text = "[Quire]\r\n";
  for (size_t i = 0; i < values.size(); ++i) {
    text += Key(static_cast<int>(i) + 1) + "=" + values[i] + "\r\n";
  }
  return text;
}

// Hist01 to Hist16 as the settings file holds them; "<missing>" for a key
// that is not there.
std::vector<std::string> HistoryInFile() {
  std::map<std::string, std::string> values;
  const std::string text = ReadBytes(Ini());
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t equals = line.find('=');
    if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    at = end + 1;
  }
  std::vector<std::string> list;
  for (int n = 1; n <= 16; ++n) {
    const auto it = values.find(Key(n));
    list.push_back(it == values.end() ? "<missing>" : it->second);
  }
  return list;
}

// The list of the file name field for a history: its entries that are
// neither empty nor missing, in order, each followed by a line feed.
std::string ListOf(const std::vector<std::string>& history) {
  std::string list;
  for (const auto& entry : history) {
    if (!entry.empty() && entry != "<missing>") list += entry + "\n";
  }
  return list;
}

// ---- Controls and start state ------------------------------------------------

struct ControlRow {
  int id;
  const char* kind;
  uint32_t style;    // the template's style, WS_CHILD | WS_VISIBLE added by the dialog manager
  const char* text;  // UTF-8
};

constexpr uint32_t kChildVisible = 0x50000000;  // WS_CHILD | WS_VISIBLE
constexpr uint32_t kGroup = 0x00020000;
constexpr uint32_t kTabStop = 0x00010000;
constexpr uint32_t kVScroll = 0x00200000;
constexpr uint32_t kBorder = 0x00800000;

// Template order, which is the tab order.
const ControlRow kControls[] = {
    {65535, "Static", 0x0002 | kGroup, "Batch File Compiler for Marlixen 1.08"},  // SS_RIGHT
    {65535, "Static", 0x0008 | kGroup, ""},                                       // SS_GRAYFRAME
    {1200, "Button", 0x0009 | kTabStop, "バッチファイル → EXEファイル(&1)"},     // BS_AUTORADIOBUTTON
    {1210, "Button", 0x0009 | kTabStop, "EXEファイル → バッチファイル(&2)"},
    {1250, "Button", 0x0007 | kGroup, "EXEファイルの形式"},                       // BS_GROUPBOX
    {1260, "Button", 0x0009 | kTabStop, "16ビット"},
    {1270, "Button", 0x0009 | kTabStop, "32ビット"},
    {65535, "Static", 0x0000 | kGroup, "ファイル名(&F):"},                        // SS_LEFT
    {1300, "ComboBox", 0x0002 | 0x0040 | kVScroll | kTabStop, ""},  // CBS_DROPDOWN, CBS_AUTOHSCROLL
    {1100, "Button", 0x0000 | kTabStop, "参照(&B)..."},                            // BS_PUSHBUTTON
    {65535, "Static", 0x0000 | kGroup, "Password(&P):"},
    {1400, "Edit", kBorder | 0x0080 | kTabStop, ""},                                // ES_AUTOHSCROLL
    {1, "Button", 0x0001 | kTabStop, "実行(&X)"},                                  // BS_DEFPUSHBUTTON
    {2, "Button", 0x0000 | kTabStop, "終了(&E)"},
    {1110, "Button", 0x0000 | kTabStop, "ﾍﾙﾌﾟ(&H)"},
};

// The controls as the Controls step reports them. Wine's combo box hands
// WS_VSCROLL on to its drop-down list, and its edit control draws WS_BORDER
// as a sunken client edge, dropping the bit: those two bits are not
// expected at run time.
std::string ExpectedControls() {
  std::string out;
  for (const auto& c : kControls) {
    uint32_t style = kChildVisible | c.style;
    if (std::string(c.kind) == "ComboBox") style &= ~kVScroll;
    if (std::string(c.kind) == "Edit") style &= ~kBorder;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", style);
    out += std::to_string(c.id) + "\t" + c.kind + "\t" + hex + "\t" + Cp932(c.text) + "\n";
  }
  return out;
}

TEST(MainDialog, StartsWithCompileAnd32BitCheckedAndTheHistoryInItsList) {
  FreshCase();
  const std::vector<std::string> history = {"first.mxs", "", Cp932("Z:\\表\\b.mxs"), "", "last.exe"};
  const std::string ini = IniWith(history);
  winetest::WriteFile(Ini(), ini);

  const Result r = RunDialog(
      {winetest::Controls(), winetest::IsChecked(kToProgram), winetest::IsChecked(kToScript),
       winetest::IsChecked(kFormat16), winetest::IsChecked(kFormat32),
       winetest::GetText(kFileName), winetest::GetText(kPassword), winetest::ListItems(kFileName),
       // Each pair of radio buttons is a group of its own.
       winetest::Click(kToScript), winetest::Click(kFormat16),
       winetest::IsChecked(kToProgram), winetest::IsChecked(kFormat32),
       winetest::IsChecked(kToScript), winetest::IsChecked(kFormat16)},
      {}, winetest::CloseWindow());
  winetest::ExpectBoxes(r, {});
  ASSERT_EQ(r.values.size(), 12u) << winetest::Describe(r);
  EXPECT_TRUE(winetest::SameBytes(ExpectedControls(), r.values[0]));
  const std::vector<std::string> checks(r.values.begin() + 1, r.values.begin() + 5);
  EXPECT_EQ(checks, (std::vector<std::string>{"1", "0", "0", "1"}));
  EXPECT_EQ(r.values[5], "") << "file name field";
  EXPECT_EQ(r.values[6], "") << "password field";
  EXPECT_TRUE(winetest::SameBytes(ListOf(history), r.values[7]));
  const std::vector<std::string> after(r.values.begin() + 8, r.values.end());
  EXPECT_EQ(after, (std::vector<std::string>{"0", "0", "1", "1"}));
  EXPECT_EQ(ReadBytes(Ini()), ini) << "opening and closing the dialog writes nothing";
}

// An argument tail of nothing but blanks and tabs counts as empty.
TEST(MainDialog, OpensForATailOfBlanksAndTabs) {
  FreshCase();
  const Result r = winetest::Execute(
      {.program = Program(), .tail = " \t  \t", .cwd = ScratchDir() / "case",
       .steps = {winetest::WaitDialog(kFileName, kCaption), winetest::IsChecked(kToProgram),
                 winetest::CloseWith(kExit)}});
  EXPECT_EQ(r.exit_code, 0);
  winetest::ExpectBoxes(r, {});
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.values[0], "1");
}

TEST(MainDialog, ExecuteWithAnEmptyFieldDoesNothing) {
  for (const bool with_history : {false, true}) {
    SCOPED_TRACE(with_history ? "with a history" : "without a settings file");
    const fs::path dir = FreshCase();
    const std::string ini = IniWith({"a.mxs"});
    if (with_history) winetest::WriteFile(Ini(), ini);

    const Result r = RunDialog({winetest::SetText(kPassword, "pw"), winetest::Click(kExecute),
                                winetest::Click(kToScript), winetest::Click(kExecute),
                                winetest::GetText(kFileName), winetest::ListItems(kFileName)});
    winetest::ExpectBoxes(r, {});
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r.values[0], "");
    EXPECT_EQ(r.values[1], with_history ? "a.mxs\n" : "");
    EXPECT_EQ(winetest::ReadFile(Ini()), with_history ? std::optional(ini) : std::nullopt);
    EXPECT_TRUE(Snapshot(dir).empty());
  }
}

// ---- Execute: question, refusals, outcome -----------------------------------

struct ExecuteRow {
  const char* what;
  int direction;                             // kToProgram or kToScript
  std::map<std::string, std::string> files;  // case directory before; "<dir>" makes a directory
  std::string source;                        // typed into the file name field (CP932)
  std::vector<Button> answers;
  std::vector<ExpectedBox> boxes;
  std::map<std::string, std::string> changed;  // files that must differ afterwards, and how
  bool recorded;                               // the source enters the history
  std::optional<std::string> listed{};         // its list item, when not the source itself
};

// Each row: a fresh case directory without a settings file, the direction
// clicked, the name typed, Execute pressed once.
void CheckExecuteRows(const std::vector<ExecuteRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshCase();
    for (const auto& [name, bytes] : row.files) {
      if (bytes == "<dir>") {
        fs::create_directories(dir / name);
      } else {
        winetest::WriteFile(dir / name, bytes);
      }
    }
    auto expected = Snapshot(dir);
    for (const auto& [name, bytes] : row.changed) expected[name] = bytes;

    const Result r = RunDialog({winetest::Click(row.direction),
                                winetest::SetText(kFileName, row.source),
                                winetest::Click(kExecute), winetest::GetText(kFileName),
                                winetest::ListItems(kFileName)},
                               row.answers);
    winetest::ExpectBoxes(r, row.boxes);
    EXPECT_EQ(Snapshot(dir), expected);
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_TRUE(winetest::SameBytes(row.source, r.values[0])) << "the field shows the source";
    if (row.recorded) {
      std::vector<std::string> history(16, "");
      history[0] = row.source;
      EXPECT_EQ(HistoryInFile(), history);
      EXPECT_TRUE(winetest::SameBytes(row.listed.value_or(row.source) + "\n", r.values[1]));
    } else {
      EXPECT_FALSE(fs::exists(Ini())) << "the history was written";
      EXPECT_EQ(r.values[1], "");
    }
  }
}

TEST(MainDialog, AsksBeforeReplacingAnOutput) {
  const std::string program = CompiledProgram("");
  CheckExecuteRows({
      {"recompile, output exists, No", kToScript, {{"p.EXE", program}, {"p.MXS", "older"}},
       "p.EXE", {Button::No}, {Question("p.MXS")}, {}, false},
      {"recompile, output exists, Yes", kToScript, {{"p.EXE", program}, {"p.MXS", "older"}},
       "p.EXE", {Button::Yes},
       {Question("p.MXS"), Box(PathText("リコンパイル完了", "p.MXS"))}, {{"p.MXS", kScript}}, true},
      {"the question names the derived output", kToScript,
       {{"sub.d/p.v2.exe", program}, {"sub.d/p.MXS", "older"}}, "sub.d\\p.v2.exe",
       {Button::No}, {Question("sub.d\\p.MXS")}, {}, false},
      {"compile, output exists, No", kToProgram, {{"s.mxs", kScript}, {"s.EXE", "older"}},
       "s.mxs", {Button::No}, {Question("s.EXE")}, {}, false},
      {"compile, output exists, Yes", kToProgram, {{"s.mxs", kScript}, {"s.EXE", "older"}},
       "s.mxs", {Button::Yes}, {Question("s.EXE"), CompileOutcome("s.EXE")},
       {{"s.EXE", ExpectedProgram(kScript, "")}}, true},
      {"no output yet, no question", kToProgram, {{"s.mxs", kScript}}, "s.mxs", {},
       {CompileOutcome("s.EXE")}, {{"s.EXE", ExpectedProgram(kScript, "")}}, true},
      {"output is a directory, which cannot be read: no question", kToScript,
       {{"p.EXE", program}, {"p.MXS", "<dir>"}}, "p.EXE", {},
       {Box(PathText("ファイルのオープンができません", "p.MXS"))}, {}, true},
  });
}

TEST(MainDialog, RefusesAnOutputNamedLikeItsSource) {
  const std::string program = CompiledProgram("");
  CheckExecuteRows({
      {"compile a.exe", kToProgram, {}, "a.exe", {}, {Box(kSameName)}, {}, false},
      {"compile an existing a.Exe: asked first, refused after Yes", kToProgram,
       {{"a.Exe", kScript}}, "a.Exe", {Button::Yes}, {Question("a.EXE"), Box(kSameName)}, {},
       false},
      {"compile an existing a.Exe, No", kToProgram, {{"a.Exe", kScript}}, "a.Exe",
       {Button::No}, {Question("a.EXE")}, {}, false},
      {"a dot in a directory is not looked at", kToProgram, {}, "x.y\\a.eXe", {},
       {Box(kSameName)}, {}, false},
      {"recompile a.mxs", kToScript, {}, "a.mxs", {}, {Box(kSameName)}, {}, false},
      {"recompile an existing a.MXS: asked first, refused after Yes", kToScript,
       {{"a.MXS", program}}, "a.MXS", {Button::Yes}, {Question("a.MXS"), Box(kSameName)}, {},
       false},
      {"compile a.b.exe: its output is a.EXE", kToProgram, {{"a.b.exe", kScript}}, "a.b.exe",
       {}, {CompileOutcome("a.EXE")}, {{"a.EXE", ExpectedProgram(kScript, "")}}, true},
      {"recompile a.b.mxs: its output is a.MXS", kToScript, {{"a.b.mxs", kScript}}, "a.b.mxs",
       {}, {Box(PathText("このファイルはコンパイルされてません", "a.b.mxs"))}, {}, true},
      // Recorded with its quotes; the profile reader drops a pair of quotes
      // around a value, so the list shows the name without them.
      {"quotes are part of the name", kToScript, {{"p.EXE", program}}, "\"p.EXE\"", {},
       {Box(PathText("ファイルのオープンができません", "\"p.EXE\""))}, {}, true, "p.EXE"},
  });
}

TEST(MainDialog, NameWithoutRoomForItsOutputName) {
  // 507 bytes without a dot: the output name takes 511 bytes and fits; one
  // byte more and it would not, which is reported as the operations report
  // it, before anything is asked or recorded.
  const std::string fits(507, 'n');
  const std::string too_long(508, 'n');
  CheckExecuteRows({
      {"fits", kToScript, {}, fits, {},
       {Box(PathText("ファイルのオープンができません", fits))}, {}, true},
      {"does not fit", kToScript, {}, too_long, {},
       {Box(PathText("ファイルの作成ができません", too_long))}, {}, false},
  });
}

TEST(MainDialog, SixteenBitRadioChoosesTheSixteenBitTemplate) {
  const fs::path dir = FreshCase();
  winetest::WriteFile(dir / "s.mxs", kScript);
  const Result r = RunDialog({winetest::Click(kFormat16), winetest::SetText(kFileName, "s.mxs"),
                              winetest::Click(kExecute)});
  winetest::ExpectBoxes(r, {Box(PathText("コンパイル完了", "s.EXE"))});
  const std::string launcher = ReadBytes(CrossBin() / kLauncher16);
  const std::string program = ReadBytes(dir / "s.EXE");
  ASSERT_FALSE(launcher.empty());
  ASSERT_EQ(program.size(), launcher.size() + kScript.size() + 64);
  EXPECT_TRUE(winetest::SameBytes(launcher, program.substr(0, launcher.size())));
}

// ---- History ----------------------------------------------------------------

struct HistoryRow {
  const char* what;
  std::vector<std::string> before;  // Hist01...
  std::string source;               // CP932; no such file
  std::vector<std::string> after;   // all sixteen
};

// "f<n>.exe" for each n; 0 is an empty entry, -1 a missing key.
std::vector<std::string> Entries(std::initializer_list<int> numbers) {
  std::vector<std::string> list;
  for (int n : numbers) {
    list.push_back(n == 0 ? "" : n < 0 ? "<missing>" : "f" + std::to_string(n) + ".exe");
  }
  return list;
}

// The operation fails for every row (no such file); the history moves all
// the same, the list follows it and the field shows the source again. Keys
// below the old place of the name are not written, missing ones included.
TEST(MainDialog, HistoryMovesEvenWhenTheOperationFails) {
  const auto full = Entries({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const std::string japanese = Cp932("Z:\\表\\x.exe");
  const HistoryRow rows[] = {
      {"from position 5 to the top", full, "f5.exe",
       Entries({5, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
      {"a new name drops the 16th", full, "new.exe",
       [] {
         auto list = Entries({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
         list[0] = "new.exe";
         return list;
       }()},
      {"names differing in case are two entries", full, "F5.EXE",
       [] {
         auto list = Entries({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
         list[0] = "F5.EXE";
         return list;
       }()},
      {"already at the top", full, "f1.exe", full},
      {"empty entries move like the others", Entries({1, 0, 3}), "f3.exe",
       Entries({3, 1, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1})},
      {"a short history gets every key up to the new name's place", Entries({1, 2}), "new.exe",
       [] {
         auto list = Entries({0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
         list[0] = "new.exe";
         return list;
       }()},
      {"double-byte name with a 0x5C trail byte", {"f1.exe", japanese}, japanese,
       [&] {
         auto list = Entries({0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1});
         list[0] = japanese;
         return list;
       }()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    FreshCase();
    winetest::WriteFile(Ini(), IniWith(row.before));
    const Result r = RunDialog({winetest::Click(kToScript), winetest::SetText(kFileName, row.source),
                                winetest::Click(kExecute), winetest::GetText(kFileName),
                                winetest::ListItems(kFileName)});
    winetest::ExpectBoxes(r, {Box(PathText("ファイルのオープンができません", row.source))});
    EXPECT_EQ(HistoryInFile(), row.after);
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_TRUE(winetest::SameBytes(row.source, r.values[0]));
    EXPECT_TRUE(winetest::SameBytes(ListOf(row.after), r.values[1]));
  }
}

// The keys are written from Hist16 down to Hist01, and a key new to the file
// goes to the end of its section, so a first Execute leaves them in that
// order, the empty ones with nothing after the equals sign.
TEST(MainDialog, FirstExecuteWritesAllSixteenKeys) {
  std::string expected = "[Quire]\r\n";
  for (int n = 16; n >= 2; --n) expected += Key(n) + "=\r\n";
  expected += "Hist01=b.exe\r\n";

  for (const bool empty_file : {false, true}) {
    SCOPED_TRACE(empty_file ? "empty settings file" : "no settings file");
    FreshCase();
    if (empty_file) winetest::WriteFile(Ini(), "");
    const Result r = RunDialog({winetest::Click(kToScript), winetest::SetText(kFileName, "b.exe"),
                                winetest::Click(kExecute), winetest::ListItems(kFileName)});
    winetest::ExpectBoxes(r, {Box(PathText("ファイルのオープンができません", "b.exe"))});
    EXPECT_TRUE(winetest::SameBytes(expected, ReadBytes(Ini())));
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0], "b.exe\n");
  }
}

TEST(MainDialog, LongHistoryValuesAreCutTo511Bytes) {
  FreshCase();
  const std::string x(600, 'x');
  const std::string y(511, 'y');
  winetest::WriteFile(Ini(), IniWith({x, y}));
  const Result r = RunDialog({winetest::ListItems(kFileName), winetest::Click(kToScript),
                              winetest::SetText(kFileName, "n.exe"), winetest::Click(kExecute)});
  winetest::ExpectBoxes(r, {Box(PathText("ファイルのオープンができません", "n.exe"))});
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.values[0], x.substr(0, 511) + "\n" + y + "\n");
  // Moving down, the entries are written back as they were read.
  const auto history = HistoryInFile();
  EXPECT_EQ(history[0], "n.exe");
  EXPECT_EQ(history[1], x.substr(0, 511));
  EXPECT_EQ(history[2], y);
}

// ---- Password ---------------------------------------------------------------

struct PasswordRow {
  const char* what;
  std::string compiled_with;
  std::string typed;
  const char* message;  // then "(p.EXE)" or "(p.MXS)"
};

TEST(MainDialog, PasswordIsUsedAsTypedUpTo63Bytes) {
  const std::string seventy = " " + std::string(61, 'p') + " and more";
  ASSERT_EQ(seventy.size(), 71u);
  const PasswordRow rows[] = {
      {"blanks around it count", "  pass word  ", "  pass word  ", "リコンパイル完了"},
      {"without its blanks it is another", "  pass word  ", "pass word", "パスワードが違います"},
      {"only the first 63 bytes are used", seventy.substr(0, 63), seventy, "リコンパイル完了"},
      {"double-byte with a 0x5C trail byte", "\x95\x5C \x83\x5C", "\x95\x5C \x83\x5C",
       "リコンパイル完了"},
      {"an empty field is no password", "secret", "", "パスワードが必要です"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshCase();
    winetest::WriteFile(dir / "p.EXE", CompiledProgram(row.compiled_with));
    const Result r = RunDialog({winetest::Click(kToScript), winetest::SetText(kFileName, "p.EXE"),
                                winetest::SetText(kPassword, row.typed), winetest::Click(kExecute),
                                winetest::GetText(kPassword)});
    const bool done = std::string(row.message) == "リコンパイル完了";
    winetest::ExpectBoxes(r, {Box(PathText(row.message, done ? "p.MXS" : "p.EXE"))});
    EXPECT_EQ(ReadBytes(dir / "p.MXS"), done ? kScript : "");
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_TRUE(winetest::SameBytes(row.typed, r.values[0])) << "the field keeps its text";
  }
}

TEST(MainDialog, CompiledProgramCarriesThePasswordOfItsExecute) {
  const fs::path dir = FreshCase();
  winetest::WriteFile(dir / "s.mxs", kScript);
  winetest::WriteFile(dir / "t.mxs", kScript);
  // A password with blanks for s, then none for t in the same dialog.
  const Result r = RunDialog({winetest::SetText(kFileName, "s.mxs"),
                              winetest::SetText(kPassword, " a b "), winetest::Click(kExecute),
                              winetest::SetText(kFileName, "t.mxs"),
                              winetest::SetText(kPassword, ""), winetest::Click(kExecute)});
  winetest::ExpectBoxes(r, {Box(PathText("コンパイル完了", "s.EXE")),
                            Box(PathText("コンパイル完了", "t.EXE"))});
  EXPECT_TRUE(winetest::SameBytes(ExpectedProgram(kScript, " a b "), ReadBytes(dir / "s.EXE")));
  EXPECT_TRUE(winetest::SameBytes(ExpectedProgram(kScript, ""), ReadBytes(dir / "t.EXE")));
}

// ---- Drop, Browse, Help -------------------------------------------------------

TEST(MainDialog, DroppedFilesFillTheFieldWithTheFirstOnly) {
  const fs::path dir = FreshCase();
  const std::string long_path = "Z:\\" + std::string(300, 'l') + ".mxs";
  struct Row {
    const char* what;
    std::vector<std::string> dropped;
    std::string field;
  };
  const Row rows[] = {
      {"three files", {Cp932("Z:\\表\\a.exe"), "Z:\\b.mxs", "Z:\\c.mxs"}, Cp932("Z:\\表\\a.exe")},
      {"a path longer than the drop buffer is cut to 259 bytes", {long_path, "Z:\\b.mxs"},
       long_path.substr(0, 259)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Result r = RunDialog({winetest::SetText(kFileName, "typed.mxs"),
                                winetest::DropFiles(row.dropped), winetest::GetText(kFileName),
                                winetest::IsChecked(kToProgram)});
    winetest::ExpectBoxes(r, {});
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_TRUE(winetest::SameBytes(row.field, r.values[0]));
    EXPECT_EQ(r.values[1], "1") << "the direction does not follow the file";
    EXPECT_FALSE(fs::exists(Ini())) << "a drop runs nothing";
    EXPECT_TRUE(Snapshot(dir).empty());
  }
}

// The common open-file dialog, found by its caption in Wine's Japanese
// texts and its file type list.
TEST(MainDialog, BrowseOffersTheFilterOfTheCheckedDirection) {
  const fs::path dir = FreshCase();
  winetest::WriteFile(dir / "s.mxs", kScript);
  const std::string chosen = winetest::WinPath(dir / "s.mxs");
  struct Row {
    const char* what;
    int direction;
    std::string filter;
    std::vector<Step> in_open_dialog;
    std::string field;
  };
  const Row rows[] = {
      {"compile, cancelled", kToProgram, "Marlix(*.MXS;*.BAT)\n", {winetest::CloseWith(2)},
       "kept.mxs"},
      {"recompile, cancelled", kToScript, "ExeFile(*.EXE)\n", {winetest::CloseWith(2)},
       "kept.mxs"},
      {"closed with its close box", kToProgram, "Marlix(*.MXS;*.BAT)\n",
       {winetest::CloseWindow()}, "kept.mxs"},
      {"a file chosen", kToProgram, "Marlix(*.MXS;*.BAT)\n",
       {winetest::SetText(kOpenFileName, chosen), winetest::CloseWith(1)}, chosen},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<Step> steps = {winetest::Click(row.direction),
                               winetest::SetText(kFileName, "kept.mxs"),
                               winetest::Press(kBrowse),
                               winetest::WaitDialog(kOpenFileTypes, Cp932("開く")),
                               winetest::ListItems(kOpenFileTypes), winetest::Controls()};
    steps.insert(steps.end(), row.in_open_dialog.begin(), row.in_open_dialog.end());
    steps.push_back(winetest::WaitDialog(kFileName, kCaption));
    steps.push_back(winetest::GetText(kFileName));
    const Result r = RunDialog(steps);
    winetest::ExpectBoxes(r, {});
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[0], row.filter);
    // OFN_HIDEREADONLY: the read-only box is there but not visible.
    const std::string read_only = "\n" + std::to_string(kOpenReadOnly) + "\tButton\t";
    const size_t at = ("\n" + r.values[1]).find(read_only);
    ASSERT_NE(at, std::string::npos) << r.values[1];
    const uint32_t style = static_cast<uint32_t>(
        std::stoul(r.values[1].substr(at + read_only.size() - 1, 8), nullptr, 16));
    EXPECT_EQ(style & 0x10000000u, 0u) << "the read-only box is visible";
    EXPECT_TRUE(winetest::SameBytes(row.field, r.values[2]));
  }
}

// Without a help file only the help system complains (Wine's viewer asks
// whether to look for the file; the test answers No); the dialog stays
// usable and closes as usual.
TEST(MainDialog, HelpWithoutAHelpFileLeavesTheDialogWorking) {
  FreshCase();
  const Result r = RunDialog({winetest::Click(kHelp), winetest::SetText(kFileName, "after.mxs"),
                              winetest::GetText(kFileName)},
                             {Button::No}, winetest::CloseWith(kExit), true);
  EXPECT_FALSE(r.timed_out);
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_EQ(r.values[0], "after.mxs");
  ASSERT_FALSE(r.boxes.empty()) << "Help showed nothing: " << winetest::Describe(r);
  for (const auto& box : r.boxes) {
    EXPECT_NE(box.process, 0) << "the compiler showed a box: " << winetest::Describe(box);
    EXPECT_NE(box.text.find("MLXKIT.HLP"), std::string::npos) << winetest::Describe(box);
  }
}

}  // namespace
