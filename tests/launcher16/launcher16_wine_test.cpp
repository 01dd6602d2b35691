// MLXSTB.EXE under Wine, heading compiled programs built by the test: where it
// finds the interpreter, the short-path retry, the version gate, the command
// line it hands over and the interpreter reading the script back.
//
// Wine is a 32-bit host whose GetWinFlags has bit 0x4000: MARLIX32.EXE is the
// interpreter, the generic thunks are there, and unreadable version
// information is tolerated. Wine gives a 16-bit program its own path in 8.3
// form and cuts the line a WinExec'd 32-bit program receives at 126 bytes, so
// every test maps drive N: to its scratch directory and works with short,
// exact paths there.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "packaging/digest.h"
#include "packaging/format.h"
#include "packaging/scramble.h"
#include "packaging/settings.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using namespace winetest;

constexpr const char* kClass = "MlxTest16.Script";
// Per-program Wine settings of the process that runs 16-bit programs.
constexpr const char* kVdmSettings = "Software\\Wine\\AppDefaults\\winevdm.exe";

std::string NotFound(std::string_view path) { return Cp932("実行ファイルが見つかりません(") + std::string(path) + ")"; }
std::string TooOld(std::string_view path) {
  return Cp932("実行ファイルのバージョンが低くて動作できません(") + std::string(path) + ")";
}
std::string CannotStart(std::string_view line) { return Cp932("実行に失敗しました(") + std::string(line) + ")"; }

// A compiled program as the compile operation writes it with the 16-bit
// template: template, body (scrambled when there is a password), trailer.
std::string Compiled(std::string_view script, std::string_view password = {},
                     const fs::path& launcher_file = CrossBin() / "MLXSTB.EXE") {
  std::optional<std::string> launcher = ReadFile(launcher_file);
  if (!launcher) {
    ADD_FAILURE() << "no MLXSTB.EXE in " << CrossBin() << " (build the cross preset first)";
    return {};
  }
  mlx::PackagingSettings settings;
  settings.template_choice = mlx::kTemplate16;
  password.copy(settings.password, mlx::kPasswordMax);
  mlx::RunDigestStep(settings);
  std::string body(script);
  if (settings.scrambling == 1) {
    uint8_t key = mlx::kKeyStart;
    mlx::ScrambleForward(reinterpret_cast<uint8_t*>(body.data()), body.size(), key);
  }
  uint8_t trailer[mlx::kTrailerSize];
  mlx::BuildTrailer(trailer, settings, static_cast<uint32_t>(launcher->size()));
  mlx::SetTrailerBodyLength(trailer, static_cast<uint32_t>(body.size()));
  return *launcher + body + std::string(reinterpret_cast<const char*>(trailer), sizeof trailer);
}

// The fixture interpreter's record: fields "name length\n", the bytes, "\n".
std::map<std::string, std::string> ParseRecord(std::string_view text) {
  std::map<std::string, std::string> fields;
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const size_t newline = text.find('\n');
    if (blank == std::string_view::npos || newline == std::string_view::npos || blank > newline) break;
    const size_t length = std::stoul(std::string(text.substr(blank + 1, newline - blank - 1)));
    if (newline + 1 + length > text.size()) break;
    fields[std::string(text.substr(0, blank))] = std::string(text.substr(newline + 1, length));
    text.remove_prefix(std::min(text.size(), newline + 1 + length + 1));
  }
  return fields;
}

class Launcher16Wine : public testing::Test {
 protected:
  void SetUp() override {
    // Drive N: is this test's scratch directory.
    drive_ = Prefix() / "dosdevices" / "n:";
    std::error_code ignored;
    fs::remove(drive_, ignored);
    fs::create_directory_symlink(ScratchDir(), drive_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove(drive_, ignored);
  }

  // `relative` below N: ("P\\PROG.EXE", CP932) on the Linux side.
  static fs::path Local(std::string_view relative) { return ScratchDir() / UnixPath(relative); }

  // A fixture interpreter variant (bin/fixtures/<variant>) copied to `relative`.
  static void Install(std::string_view variant, std::string_view relative) {
    const fs::path from = CrossBin() / "fixtures" / std::string(variant) / "MARLIX32.EXE";
    ASSERT_TRUE(fs::exists(from)) << from << " (build the cross preset first)";
    const fs::path to = Local(relative);
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }

  static void WriteProgram(std::string_view relative, std::string_view script,
                           std::string_view password = {}) {
    WriteFile(Local(relative), Compiled(script, password));
  }
  // The same with the test build of the launcher whose path, command line
  // and message buffers hold 64 bytes.
  static void WriteSmallBufferProgram(std::string_view relative, std::string_view script) {
    WriteFile(Local(relative), Compiled(script, {}, CrossBin() / "fixtures" / "small16" / "MLXSTB.EXE"));
  }

  // Runs "N:\<program> <tail>" (no blank when the tail is empty) after `registry`,
  // with the association keys of the tests removed first. N:\PATH is on the
  // search path, before the system directories.
  Result Start(std::string_view program, std::string_view tail, std::vector<RegOp> registry = {}) {
    fs::remove(RecordFile());
    std::vector<RegOp> ops = {DeleteKey(Root::ClassesRoot, ".MXS"), DeleteKey(Root::ClassesRoot, kClass),
                              DeleteKey(Root::CurrentUser, kVdmSettings)};
    ops.insert(ops.end(), registry.begin(), registry.end());
    return Execute({.command_line = "N:\\" + std::string(program) + (tail.empty() ? "" : " ") + std::string(tail),
                    .env = {{"MLX_FIXTURE_RECORD", WinPath(RecordFile())},
                            {"MLX_FIXTURE_LINGER_MS", "300"},
                            {"PATH", "N:\\PATH;C:\\windows\\system32;C:\\windows"}},
                    .registry = ops});
  }

  static fs::path RecordFile() { return ScratchDir() / "record.txt"; }
  static std::map<std::string, std::string> Record() {
    std::optional<std::string> text = ReadFile(RecordFile());
    return text ? ParseRecord(*text) : std::map<std::string, std::string>{};
  }

  // The one box of a failure: program path as caption, OK only, no icon.
  static void ExpectFailureBox(const Result& r, const std::string& program, const std::string& text) {
    ExpectBoxes(r, {{.caption = "N:\\" + program, .text = text, .owned = false,
                     .buttons = Buttons({Button::Ok}), .icon = false}});
  }

  // The interpreter at `interpreter` ran with the line "<interpreter> N:\<program> <tail>"
  // and read `script` out of the program.
  static void ExpectStarted(const Result& r, const std::string& interpreter, const std::string& program,
                            const std::string& tail, const std::string& script) {
    EXPECT_TRUE(r.boxes.empty()) << Describe(r);
    std::map<std::string, std::string> record = Record();
    ASSERT_FALSE(record.empty()) << "the interpreter did not run\n" << Describe(r);
    EXPECT_TRUE(SameBytes(interpreter, record["module"])) << "interpreter that ran";
    EXPECT_TRUE(SameBytes(interpreter + " N:\\" + program + " " + tail, record["command_line"]));
    EXPECT_EQ(record["status"], "ok");
    EXPECT_TRUE(SameBytes(script, record["script"]));
  }

 private:
  fs::path drive_;
};

TEST_F(Launcher16Wine, InterpreterBesideTheProgramComesFirst) {
  WriteProgram("PROG.EXE", "echo beside\r\n");
  Install("v1_10", "MARLIX32.EXE");
  Install("v1_10", "ELSE\\MARLIX32.EXE");
  Result r = Start("PROG.EXE", "a \"b c\"",
                   {SetValue(Root::ClassesRoot, ".MXS", "", kClass),
                    SetValue(Root::ClassesRoot, std::string(kClass) + "\\shell\\open\\command", "",
                             "N:\\ELSE\\MARLIX32.EXE \"%1\"")});
  ExpectStarted(r, "N:\\MARLIX32.EXE", "PROG.EXE", "a \"b c\"", "echo beside\r\n");
}

TEST_F(Launcher16Wine, WithoutArgumentsTheLineEndsInABlank) {
  WriteProgram("PROG.EXE", "echo\r\n");
  Install("v1_10", "MARLIX32.EXE");
  Result r = Start("PROG.EXE", "");
  ExpectStarted(r, "N:\\MARLIX32.EXE", "PROG.EXE", "", "echo\r\n");
  EXPECT_TRUE(SameBytes("N:\\MARLIX32.EXE N:\\PROG.EXE ", Record()["command_line"]));
}

TEST_F(Launcher16Wine, AssociationChain) {
  // The program's own directory holds only the 16-bit interpreter's name,
  // which a 32-bit host passes over. N:\PATH holds the interpreter that the
  // bare name finds on the search path.
  WriteProgram("P\\PROG.EXE", "echo association\r\n");
  Install("v1_10", "P\\MARLIXRT.EXE");
  Install("v1_10", "RUN\\MARLIX32.EXE");
  Install("v1_10", "OPEN\\MARLIX32.EXE");
  Install("v1_9", "OLD\\MARLIX32.EXE");
  Install("v1_10", "INT DIR\\MARLIX32.EXE");
  Install("v1_10", "PATH\\MARLIX32.EXE");
  const std::string shell = std::string(kClass) + "\\shell";
  const RegOp to_class = SetValue(Root::ClassesRoot, ".MXS", "", kClass);
  const std::string bare = "N:\\PATH\\MARLIX32.EXE";

  struct Row {
    const char* name;
    std::vector<RegOp> registry;
    std::string interpreter;  // the one that must run; empty: `box` instead
    std::string box;
  };
  const Row rows[] = {
      {"the open verb, quoted",
       {to_class, SetValue(Root::ClassesRoot, shell + "\\open\\command", "", "\"N:\\OPEN\\MARLIX32.EXE\" \"%1\" %*")},
       "N:\\OPEN\\MARLIX32.EXE", ""},
      {"the class's default verb",
       {to_class, SetValue(Root::ClassesRoot, shell, "", "run"),
        SetValue(Root::ClassesRoot, shell + "\\run\\command", "", "N:\\RUN\\MARLIX32.EXE \"%1\""),
        SetValue(Root::ClassesRoot, shell + "\\open\\command", "", "N:\\OLD\\MARLIX32.EXE \"%1\"")},
       "N:\\RUN\\MARLIX32.EXE", ""},
      {".MXS without a value is its own class",
       {SetValue(Root::ClassesRoot, ".MXS", "", ""),
        SetValue(Root::ClassesRoot, ".MXS\\shell\\open\\command", "", "N:\\OPEN\\MARLIX32.EXE %1")},
       "N:\\OPEN\\MARLIX32.EXE", ""},
      {"closing quote missing",
       {to_class, SetValue(Root::ClassesRoot, shell + "\\open\\command", "", "\"N:\\RUN\\MARLIX32.EXE")},
       "N:\\RUN\\MARLIX32.EXE", ""},
      {"unquoted: cut at the first blank, no fall-back to the bare name",
       {to_class, SetValue(Root::ClassesRoot, shell + "\\open\\command", "", "N:\\INT DIR\\MARLIX32.EXE \"%1\"")},
       "", NotFound("N:\\INT")},
      {"quoted with a blank: passed on unquoted, which WinExec cuts",
       {to_class, SetValue(Root::ClassesRoot, shell + "\\open\\command", "", "\"N:\\INT DIR\\MARLIX32.EXE\" \"%1\"")},
       "", CannotStart("N:\\INT DIR\\MARLIX32.EXE N:\\P\\PROG.EXE ")},
      {"empty after the cut: bare name",
       {to_class, SetValue(Root::ClassesRoot, shell + "\\open\\command", "", " N:\\RUN\\MARLIX32.EXE")},
       bare, ""},
      {"two quotes: bare name",
       {to_class, SetValue(Root::ClassesRoot, shell + "\\open\\command", "", "\"\" N:\\RUN\\MARLIX32.EXE")},
       bare, ""},
      {"default verb without its key: bare name",
       {to_class, SetValue(Root::ClassesRoot, shell, "", "edit"),
        SetValue(Root::ClassesRoot, shell + "\\open\\command", "", "N:\\OPEN\\MARLIX32.EXE")},
       bare, ""},
      {"no .MXS key: bare name", {}, bare, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result r = Start("P\\PROG.EXE", "", row.registry);
    if (row.interpreter.empty()) {
      ExpectFailureBox(r, "P\\PROG.EXE", row.box);
      EXPECT_FALSE(fs::exists(RecordFile())) << "no interpreter may run";
    } else {
      ExpectStarted(r, row.interpreter, "P\\PROG.EXE", "", "echo association\r\n");
    }
  }
}

TEST_F(Launcher16Wine, NotFoundAnywhere) {
  WriteProgram("P\\PROG.EXE", "echo\r\n");
  Result r = Start("P\\PROG.EXE", "x");
  ExpectFailureBox(r, "P\\PROG.EXE", NotFound("MARLIX32.EXE"));
}

TEST_F(Launcher16Wine, LongDirectoryInTheAssociationIsFoundInShortForm) {
  // OpenFile takes paths of up to 127 bytes; the association names one of
  // more, unquoted, in a directory whose name holds double-byte characters
  // with 0x5C as their second byte (表 95 5C, ソ 83 5C).
  WriteProgram("P\\PROG.EXE", "echo short\r\n");
  const std::string unit = Cp932("表ソ") + "LongDirectoryName";
  std::string directory;
  while (directory.size() < 130) directory += unit;
  const std::string interpreter = "N:\\" + directory + "\\MARLIX32.EXE";
  ASSERT_GT(interpreter.size(), 127u);
  Install("v1_10", directory + "\\MARLIX32.EXE");

  Result r = Start("P\\PROG.EXE", "a",
                   {SetValue(Root::ClassesRoot, ".MXS", "", kClass),
                    SetValue(Root::ClassesRoot, std::string(kClass) + "\\shell\\open\\command", "",
                             interpreter + " %1")});
  EXPECT_TRUE(r.boxes.empty()) << Describe(r);
  std::map<std::string, std::string> record = Record();
  ASSERT_FALSE(record.empty()) << "the interpreter did not run\n" << Describe(r);
  EXPECT_TRUE(SameBytes(interpreter, record["module"])) << "interpreter that ran";
  // The line starts with the path that OpenFile found: the short form.
  const std::string& line = record["command_line"];
  const std::string rest = " N:\\P\\PROG.EXE a";
  ASSERT_GT(line.size(), rest.size()) << Show(line);
  EXPECT_TRUE(SameBytes(rest, line.substr(line.size() - rest.size())));
  const std::string used = line.substr(0, line.size() - rest.size());
  EXPECT_EQ(used.rfind("N:\\", 0), 0u) << Show(used);
  EXPECT_LE(used.size(), 127u) << Show(used);
  EXPECT_NE(used.find('~'), std::string::npos) << "8.3 alias expected: " << Show(used);
  EXPECT_TRUE(SameBytes("\\MARLIX32.EXE", used.substr(used.size() - 13)));
  EXPECT_EQ(record["status"], "ok");
}

// The short form is built in a work buffer of 520 bytes: a result of 519
// bytes fits (and is then looked for, too long for OpenFile: not found), one
// of 520 does not, and the path is kept as the association wrote it. Wine's
// 8.3 name of "x.abcd" has 12 characters, so each such directory adds 6
// bytes; directories that do not exist are kept as written.
TEST_F(Launcher16Wine, ShortPathWorkBufferAtItsLimit) {
  WriteProgram("PROG.EXE", "echo\r\n");
  std::string existing = "N:";
  for (int i = 0; i < 16; ++i) existing += "\\x.abcd";
  fs::create_directories(Local(existing.substr(3)));
  struct Row {
    const char* what;
    size_t short_length;  // of the converted path
    bool converted;
  };
  const Row rows[] = {{"519 bytes: converted", 519, true}, {"520 bytes: kept as written", 520, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // 16 directories of 13 bytes each in short form, "N:" and "\MARLIX32.EXE".
    const size_t padding = row.short_length - (2 + 16 * 13 + 13);
    std::string missing;
    while (missing.size() + 9 < padding) missing += "\\pppppppp";
    missing += '\\';
    missing.append(padding - missing.size(), 'q');
    ASSERT_EQ(missing.size(), padding);
    const std::string tail = missing + "\\MARLIX32.EXE";
    const std::string interpreter = existing + tail;
    ASSERT_LT(interpreter.size(), 512u) << "the registry value must fit its buffer";
    Result r = Start("PROG.EXE", "",
                     {SetValue(Root::ClassesRoot, ".MXS", "", kClass),
                      SetValue(Root::ClassesRoot, std::string(kClass) + "\\shell\\open\\command", "",
                               interpreter + " %1")});
    ASSERT_EQ(r.boxes.size(), 1u) << Describe(r);
    const std::string prefix = NotFound("");
    const std::string& text = r.boxes[0].text;
    ASSERT_GT(text.size(), prefix.size());
    const std::string shown = text.substr(prefix.size() - 1, text.size() - prefix.size());
    if (row.converted) {
      EXPECT_EQ(shown.size(), row.short_length) << Show(shown);
      EXPECT_EQ(shown.rfind("N:\\", 0), 0u) << Show(shown);
      EXPECT_NE(shown.find('~'), std::string::npos) << "8.3 names expected: " << Show(shown);
      ASSERT_GE(shown.size(), tail.size());
      EXPECT_TRUE(SameBytes(tail, shown.substr(shown.size() - tail.size())));
    } else {
      EXPECT_TRUE(SameBytes(interpreter, shown));
    }
    ExpectFailureBox(r, "PROG.EXE", NotFound(shown));
  }
}

// The launcher's own limits, reached with its small-buffer test build: a
// command line of 63 bytes starts, one of 64 is refused with the line built
// so far; a name that would make the message longer than its buffer is cut
// at a character boundary.
TEST_F(Launcher16Wine, CommandLineThatWouldOverflow) {
  WriteSmallBufferProgram("PROG.EXE", "echo\r\n");
  Install("v1_10", "MARLIX32.EXE");
  const std::string head = "N:\\MARLIX32.EXE N:\\PROG.EXE ";  // 28 bytes
  for (size_t length : {size_t{63}, size_t{64}}) {
    SCOPED_TRACE(length);
    const std::string tail(length - head.size(), 't');
    Result r = Start("PROG.EXE", tail);
    if (length < 64) {
      ExpectStarted(r, "N:\\MARLIX32.EXE", "PROG.EXE", tail, "echo\r\n");
    } else {
      ExpectFailureBox(r, "PROG.EXE", CannotStart(head));
      EXPECT_FALSE(fs::exists(RecordFile())) << "no interpreter may run";
    }
  }
}

TEST_F(Launcher16Wine, MessageCutToItsBuffer) {
  WriteSmallBufferProgram("PROG.EXE", "echo\r\n");
  // 28 bytes of text, "(", ")" and the terminator leave 33 bytes of the name.
  struct Row {
    const char* what;
    std::string path;   // the association's interpreter, missing
    std::string shown;  // in the message
  };
  const std::string a29(29, 'a');
  const Row rows[] = {
      {"exactly 33 bytes", "N:\\" + a29 + "b", "N:\\" + a29 + "b"},
      {"cut after 33 bytes", "N:\\" + a29 + "bcdefg", "N:\\" + a29 + "b"},
      {"a double-byte character across the limit", "N:\\" + a29 + Cp932("表ソ"), "N:\\" + a29},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Result r = Start("PROG.EXE", "",
                     {SetValue(Root::ClassesRoot, ".MXS", "", kClass),
                      SetValue(Root::ClassesRoot, std::string(kClass) + "\\shell\\open\\command", "", row.path)});
    ExpectFailureBox(r, "PROG.EXE", NotFound(row.shown));
  }
}

TEST_F(Launcher16Wine, VersionGate) {
  WriteProgram("PROG.EXE", "echo version\r\n");
  struct Row {
    const char* variant;
    bool starts;
  };
  const Row rows[] = {
      {"v1_9", false},       // 1.9.0.0
      {"v1_10", true},       // 1.10.0.0
      {"v1_10_build", true}, // 1.10.7.300
      {"v2_0", true},        // 2.0.0.0
      {"noversion", true},   // unreadable: tolerated under bit 0x4000
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variant);
    Install(row.variant, "MARLIX32.EXE");
    Result r = Start("PROG.EXE", "v");
    if (row.starts) {
      ExpectStarted(r, "N:\\MARLIX32.EXE", "PROG.EXE", "v", "echo version\r\n");
    } else {
      ExpectFailureBox(r, "PROG.EXE", TooOld("N:\\MARLIX32.EXE"));
      EXPECT_FALSE(fs::exists(RecordFile())) << "no interpreter may run";
    }
  }
}

TEST_F(Launcher16Wine, VersionBlockWithoutFixedInformation) {
  // The 1.10 interpreter with the value length of its VS_VERSION_INFO block
  // set to 0: the block reads, the fixed record is not there.
  WriteProgram("PROG.EXE", "echo\r\n");
  std::optional<std::string> bytes = ReadFile(CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE");
  ASSERT_TRUE(bytes) << "build the cross preset first";
  const std::u16string key = u"VS_VERSION_INFO";
  const size_t at = bytes->find(std::string(reinterpret_cast<const char*>(key.data()), key.size() * 2));
  ASSERT_NE(at, std::string::npos);
  ASSERT_GE(at, 6u);
  (*bytes)[at - 4] = 0;  // wValueLength, behind wLength
  (*bytes)[at - 3] = 0;
  WriteFile(Local("MARLIX32.EXE"), *bytes);

  Result r = Start("PROG.EXE", "");
  ExpectFailureBox(r, "PROG.EXE", "Error QueryValue");
  EXPECT_FALSE(fs::exists(RecordFile())) << "no interpreter may run";
}

// A host whose GetWinFlags has bit 0x2000 but not 0x4000: Wine sets 0x4000
// only for an NT version, so the prefix reports Windows 98 to the 16-bit
// programs (they run in winevdm.exe) while this test runs; every start of
// the other tests removes that setting first. The 32-bit
// interpreter is still chosen and found, the version gate still applies,
// and unreadable version information is refused instead of tolerated.
TEST_F(Launcher16Wine, HostWithoutTheNtFlag) {
  WriteProgram("PROG.EXE", "echo 98\r\n");
  struct Row {
    const char* variant;
    std::string box;  // empty: the interpreter runs
  };
  const Row rows[] = {
      {"v1_10", ""},
      {"v1_9", TooOld("N:\\MARLIX32.EXE")},
      {"noversion", Cp932("この実行ファイルでは動作できません(N:\\MARLIX32.EXE)")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.variant);
    Install(row.variant, "MARLIX32.EXE");
    Result r = Start("PROG.EXE", "w", {SetValue(Root::CurrentUser, kVdmSettings, "Version", "win98")});
    if (row.box.empty()) {
      ExpectStarted(r, "N:\\MARLIX32.EXE", "PROG.EXE", "w", "echo 98\r\n");
    } else {
      ExpectFailureBox(r, "PROG.EXE", row.box);
      EXPECT_FALSE(fs::exists(RecordFile())) << "no interpreter may run";
    }
  }
  EditRegistry({DeleteKey(Root::CurrentUser, kVdmSettings)});
}

TEST_F(Launcher16Wine, CompiledProgramHandsItsScriptToTheInterpreter) {
  // Every byte value, CP932 text with 0x5C second bytes, CRLF line ends.
  std::string script = Cp932("表示 ソース\\\r\necho 予定表\r\n");
  for (int b = 0; b < 256; ++b) script.push_back(static_cast<char>(b));
  Install("v1_10", "MARLIX32.EXE");
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(std::string("password \"") + password + "\"");
    WriteProgram("PROG.EXE", script, password);
    Result r = Start("PROG.EXE", "1 2");
    ExpectStarted(r, "N:\\MARLIX32.EXE", "PROG.EXE", "1 2", script);
  }
}

}  // namespace
