// Proof of the Wine test bench: runs boxdemo.exe and checks what the bench
// reads of it, byte for byte.
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>

#include "winetest.h"

namespace {

using namespace winetest;

// Control ids of boxdemo's dialog (tests/wine/boxdemo/resource.h).
constexpr int kName = 101;
constexpr int kKind = 102;
constexpr int kFirst = 103;
constexpr int kSecond = 104;
constexpr int kConfirm = 105;
constexpr int kPick = 106;
constexpr int kPicked = 111;
constexpr int kOk = 1;
constexpr int kCancel = 2;

std::filesystem::path BoxDemo() { return CrossBin() / "boxdemo.exe"; }

std::string IntroCaption() { return Cp932("ボックス表示"); }
std::string IntroText() { return Cp932("表示テスト：ソフトウェア\r\nﾊﾝｶｸ ｶﾀｶﾅ ﾃｽﾄ"); }
std::string DialogCaption() { return Cp932("ソフト設定"); }

TEST(BenchTest, IntroTextKeepsTrailBytesAndHalfWidthKana) {
  Result r = Execute({.program = BoxDemo(), .answers = {Answer::Ok, Answer::No}, .steps = {WaitDialog(kName), CloseWith(kOk)}});
  ASSERT_FALSE(r.boxes.empty()) << Describe(r);
  // Independent of iconv: the bytes as code page 932 has them.
  const std::string& text = r.boxes[0].text;
  EXPECT_NE(text.find("\x95\x5C\x8E\xA6"), std::string::npos) << Show(text);  // 表示
  EXPECT_NE(text.find("\x83\x5C\x83\x74\x83\x67"), std::string::npos) << Show(text);  // ソフト
  EXPECT_NE(text.find("\xCA\xDD\xB6\xB8"), std::string::npos) << Show(text);  // ﾊﾝｶｸ
  EXPECT_TRUE(SameBytes(IntroText(), text));
  EXPECT_TRUE(SameBytes(IntroCaption(), r.boxes[0].caption));
}

// The whole main flow: intro box, dialog steps with a box owned by the
// dialog, the Yes/No question deciding the last box and the exit code.
struct FlowRow {
  const char* name;     // typed into the edit (UTF-8 here)
  bool second;          // click the second radio button
  int kind;             // list entry to select
  Answer save;          // answer to the save question
  int exit_code;        // 10 + 2 * kind + second when saved, 20 when not
};

TEST(BenchTest, MainFlowFollowsTheAnswers) {
  const FlowRow rows[] = {
      {"表ソ\\ﾃｽﾄ", false, 0, Answer::Yes, 10},
      {"データ表", true, 2, Answer::Yes, 15},
      {"ソフト", true, 1, Answer::No, 20},
  };
  for (const FlowRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::string name = Cp932(row.name);
    std::vector<Step> steps = {WaitDialog(kName), SetText(kName, name), GetText(kName), Click(kConfirm)};
    if (row.second) steps.push_back(Click(kSecond));
    steps.insert(steps.end(), {IsChecked(kFirst), IsChecked(kSecond), Select(kKind, row.kind), ListItems(kKind),
                               GetText(kKind), CloseWith(kOk)});
    Result r = Execute({.program = BoxDemo(), .answers = {Answer::Ok, Answer::Ok, row.save}, .steps = steps});

    std::vector<ExpectedBox> boxes = {
        {.caption = IntroCaption(), .text = IntroText(), .owned = false, .buttons = Buttons({Button::Ok}), .icon = true},
        {.caption = Cp932("確認"), .text = name, .owned = true, .owner_caption = DialogCaption(),
         .buttons = Buttons({Button::Ok}), .icon = false},
        {.caption = Cp932("保存"), .text = Cp932("「") + name + Cp932("」を保存しますか？"), .owned = false,
         .buttons = Buttons({Button::Yes, Button::No}), .icon = true},
    };
    if (row.save == Answer::Yes)
      boxes.push_back({.caption = Cp932("保存"), .text = Cp932("保存しました。ﾃﾞｰﾀ表"), .owned = false,
                       .buttons = Buttons({Button::Ok}), .icon = false});
    ExpectBoxes(r, boxes);
    EXPECT_EQ(r.exit_code, row.exit_code);
    ASSERT_EQ(r.values.size(), 5u) << Describe(r);
    EXPECT_TRUE(SameBytes(name, r.values[0])) << "edit text read back";
    EXPECT_EQ(r.values[1], row.second ? "0" : "1") << "first radio";
    EXPECT_EQ(r.values[2], row.second ? "1" : "0") << "second radio";
    EXPECT_EQ(Lines(r.values[3]), (std::vector<std::string>{Cp932("りんご"), Cp932("表計算ソフト"), Cp932("ﾊﾝｶｸｶﾅ")}));
    EXPECT_TRUE(SameBytes(Lines(r.values[3])[static_cast<size_t>(row.kind)], r.values[4])) << "selected entry";
    // The question came after the dialog closed, the confirmation during the click.
    ASSERT_EQ(r.boxes.size(), boxes.size());
    EXPECT_EQ(r.boxes[0].step, 0);
    EXPECT_EQ(r.boxes[1].step, 3);
    EXPECT_EQ(r.boxes[2].step, static_cast<int>(steps.size()));
  }
}

// A box counts after the step that led to it however late the bench looks:
// here mlxauto waits before every look, as it may under load. The question
// appears only once the dialog has closed; the confirmation and the cancel
// question come up inside the clicks.
TEST(BenchTest, BoxStepsDoNotDependOnTheBenchsPace) {
  for (int pause_ms : {0, 150}) {
    SCOPED_TRACE("pause " + std::to_string(pause_ms));
    const std::vector<Step> steps = {WaitDialog(kName), Click(kConfirm), Click(kCancel), Select(kKind, 1),
                                     CloseWith(kOk)};
    Result r = Execute({.program = BoxDemo(),
                        .answers = {Answer::Ok, Answer::Ok, Answer::Cancel, Answer::No},
                        .steps = steps,
                        .helper_pause_ms = pause_ms});
    ExpectBoxes(r, {{.caption = IntroCaption()},
                    {.caption = Cp932("確認")},
                    {.caption = Cp932("中止")},
                    {.caption = Cp932("保存")}});
    ASSERT_EQ(r.boxes.size(), 4u);
    EXPECT_EQ(r.boxes[0].step, 0);
    EXPECT_EQ(r.boxes[1].step, 1);
    EXPECT_EQ(r.boxes[2].step, 2);
    EXPECT_EQ(r.boxes[3].step, static_cast<int>(steps.size()));
    EXPECT_EQ(r.exit_code, 20);
  }
}

TEST(BenchTest, CancelAnsweredCancelKeepsTheDialogOpen) {
  Result r = Execute({.program = BoxDemo(),
                      .answers = {Answer::Ok, Answer::Cancel, Answer::Ok},
                      .steps = {WaitDialog(kName), Click(kCancel), SetText(kName, Cp932("まだ開いている")),
                                GetText(kName), CloseWith(kCancel)}});
  ExpectBoxes(r, {{.caption = IntroCaption()},
                  {.caption = Cp932("中止"), .text = Cp932("中止しますか？"), .owned = true,
                   .owner_caption = DialogCaption(), .buttons = Buttons({Button::Ok, Button::Cancel}), .icon = true},
                  {.caption = Cp932("中止"), .owned = true}});
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_TRUE(SameBytes(Cp932("まだ開いている"), r.values[0]));
  EXPECT_EQ(r.exit_code, 30);
}

// Pick opens a dialog of its own, whose OK hides it at once and ends it a
// moment later; only then does the click's handler write the name field.
// The main dialog stays visible all along, so the wait for it after the pick
// is met by the click's own reply; read any earlier, inside the pick
// dialog's loop, the field still holds the old name.
TEST(BenchTest, WaitAfterAPressWaitsForTheClickToBeHandled) {
  const std::string old_name = Cp932("前の名前");
  const std::string picked = Cp932("表ソ\\選ばれた長い名前.mxs");
  Result r = Execute({.program = BoxDemo(),
                      .answers = {Answer::Ok, Answer::No},
                      .steps = {WaitDialog(kName), SetText(kName, old_name), Press(kPick),
                                WaitDialog(kPicked, Cp932("選択")), SetText(kPicked, picked), CloseWith(kOk),
                                WaitDialog(kName, DialogCaption()), GetText(kName), CloseWith(kOk)}});
  ExpectBoxes(r, {{.caption = IntroCaption()}, {.caption = Cp932("保存")}});
  ASSERT_EQ(r.values.size(), 1u) << Describe(r);
  EXPECT_TRUE(SameBytes(picked, r.values[0]));
  EXPECT_EQ(r.exit_code, 20);
}

TEST(BenchTest, DroppedFilesReachTheDialog) {
  std::string first = WinPath(ScratchDir() / "表 1.mxs");
  std::string second = WinPath(ScratchDir() / "b.mxs");
  Result r = Execute({.program = BoxDemo(),
                      .answers = {Answer::Ok, Answer::No},
                      .steps = {WaitDialog(kName), DropFiles({first, second}), GetText(kName), CloseWith(kOk)}});
  ASSERT_EQ(r.values.size(), 1u);
  EXPECT_TRUE(SameBytes(first, r.values[0]));
  EXPECT_EQ(r.exit_code, 20);
}

// Command line, current directory and environment reach the program exactly.
TEST(BenchTest, EchoSeesExactCommandLineDirectoryAndEnvironment) {
  std::filesystem::path dir = ScratchDir() / "表ソ dir";
  std::filesystem::create_directories(dir);
  std::string program = WinPath(BoxDemo());
  struct Case {
    const char* what;
    Launch run;
    std::string expected;
  };
  std::string verbatim = "\"" + program + "\"\t/echo \"" + Cp932("表 ソ") + "\"\t" + Cp932("ｶﾅ\\") + "  ";
  Case cases[] = {
      {"tail", {.program = BoxDemo(), .tail = "/echo a  b"}, "\"" + program + "\" /echo a  b"},
      {"verbatim", {.program = BoxDemo(), .command_line = verbatim}, verbatim},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run.cwd = dir;
    c.run.env = {{"BOXDEMO_VALUE", Cp932("値=ソ\\表")}};
    Result r = Execute(c.run);
    ExpectBoxes(r, {{.caption = Cp932("コマンドライン"), .text = c.expected, .owned = false},
                    {.caption = Cp932("カレント"), .text = WinPath(dir)},
                    {.caption = Cp932("環境"), .text = Cp932("値=ソ\\表")}});
    EXPECT_EQ(r.exit_code, 7);
  }
}

TEST(BenchTest, TimeoutEndsTheProgram) {
  Result r = Execute({.program = BoxDemo(), .tail = "/hang", .timeout_ms = 300, .allow_timeout = true});
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_TRUE(r.boxes.empty()) << Describe(r);
}

TEST(BenchTest, FollowedChildBoxesAreRecorded) {
  Result r = Execute({.program = BoxDemo(), .tail = "/child", .follow_children = true});
  EXPECT_EQ(r.exit_code, 9);
  ExpectBoxes(r, {{.caption = Cp932("コマンドライン")}, {.caption = Cp932("カレント")}, {.caption = Cp932("環境")}});
  for (const Box& box : r.boxes) EXPECT_EQ(box.process, 1) << Describe(box);
}

// The open-file listing sees a file the program holds and no longer sees it
// once closed; the leak check fails on the first box only.
TEST(BenchTest, OpenFilesAreListedAtEachBox) {
  const std::filesystem::path file = ScratchDir() / "表 held.txt";
  WriteFile(file, "x");
  Result r = Execute({.program = BoxDemo(), .tail = "/hold " + WinPath(file), .list_open_files = true});
  EXPECT_EQ(r.exit_code, 11);
  ASSERT_EQ(r.boxes.size(), 2u) << Describe(r);
  ASSERT_EQ(r.boxes[0].open_files.size(), 1u) << Describe(r);
  EXPECT_EQ(r.boxes[0].open_files[0].process, 0);
  EXPECT_TRUE(SameBytes(WinPath(file), r.boxes[0].open_files[0].path));
  EXPECT_TRUE(r.boxes[1].open_files.empty()) << Describe(r);

  EXPECT_NONFATAL_FAILURE(
      Execute({.program = BoxDemo(), .tail = "/hold " + WinPath(file), .expect_files_closed = true}),
      "box 1: process 0 still holds");
  EXPECT_NONFATAL_FAILURE(Execute({.program = BoxDemo(), .tail = "/hang", .timeout_ms = 300,
                                   .allow_timeout = true, .expect_files_closed = true}),
                          "no box appeared");
}

// Bench trouble is reported, not hidden: a dialog that never comes, an
// answer the box cannot take, a program that does not exist. After a failed
// step the program is ended at once, not left to run out its time.
TEST(BenchTest, ProblemsAreReported) {
  struct Row {
    const char* what;
    Launch run;
    const char* problem;  // part of the first problem
  };
  Row rows[] = {
      {"missing dialog", {.program = BoxDemo(), .tail = "/echo", .steps = {WaitDialog(999)}}, "no such dialog"},
      {"missing control", {.program = BoxDemo(), .steps = {WaitDialog(kName), Click(999), CloseWith(kOk)}},
       "has no control 999"},
      {"answer the box lacks", {.program = BoxDemo(), .tail = "/echo", .answers = {Answer::Yes}}, "no button 6"},
      {"no program", {.command_line = "no-such-program.exe"}, "CreateProcessA failed"},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    row.run.allow_problems = true;
    Result r = Execute(row.run);
    ASSERT_FALSE(r.problems.empty()) << Describe(r);
    EXPECT_NE(r.problems[0].find(row.problem), std::string::npos) << r.problems[0];
    EXPECT_FALSE(r.timed_out) << Describe(r);
  }
}

}  // namespace
