// mlxstb32.exe under Wine: finding the interpreter, the version gate, the
// command line handed on, and every message, against the fixture interpreter.
//
// Each case lays out its own files below the scratch directory:
//   prog/hello.EXE         the compiled program (launcher + script + trailer)
//   MX Dir/MARLIX32.EXE    an interpreter the association may name
//   pathdir/MARLIX32.EXE   an interpreter on the search path (PATH)
// and sets the .MXS association in the bench's registry, which it removes again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "packaging/format.h"
#include "packaging/little_endian.h"
#include "wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using namespace mlx::launcher_test;
using namespace winetest;

const char kScript[] = "echo \x93\xfa\x96\x7b\r\nexit 3\r\n";  // a line in Japanese, CRLF ends

// The launcher's messages, as the user reads them.
const char kNotFound[] = "実行ファイルが見つかりません";
const char kNoVersion[] = "この実行ファイルでは動作できません";
const char kVersionTooLow[] = "実行ファイルのバージョンが低くて動作できません";
const char kLaunchFailed[] = "実行に失敗しました";
const char kQueryValueFailed[] = "Error QueryValue";  // the whole text, no path

const char kClass[] = "MlxTest.Script";

// The launcher's own exit codes, one per cause it could not start the
// interpreter (the README's table).
const int kExitNotFound = 0x204D5801;
const int kExitNoVersionInfo = 0x204D5802;
const int kExitVersionTooLow = 0x204D5803;
const int kExitVersionQueryFailed = 0x204D5804;
const int kExitCommandLineTooLong = 0x204D5805;
const int kExitCreateProcessFailed = 0x204D5806;

fs::path Interpreter(const std::string& variant) {
  return CrossBin() / "fixtures" / variant / "MARLIX32.EXE";
}

// Where a case puts things; `root` is a fresh directory of its own.
struct Layout {
  fs::path root;
  fs::path program;      // the compiled program
  fs::path beside;       // root/<program dir>/MARLIX32.EXE
  fs::path associated;   // root/MX Dir/MARLIX32.EXE
  fs::path on_path;      // root/pathdir/MARLIX32.EXE
  fs::path record;       // written by the fixture interpreter
};

Layout MakeLayout(const std::string& name, const std::string& program_dir = "prog",
                  const std::string& program_name = "hello.EXE",
                  const std::string& password = "") {
  Layout layout;
  layout.root = ScratchDir() / name;
  fs::remove_all(layout.root);
  fs::create_directories(layout.root / program_dir);
  layout.program = layout.root / program_dir / program_name;
  layout.beside = layout.root / program_dir / "MARLIX32.EXE";
  layout.associated = layout.root / "MX Dir" / "MARLIX32.EXE";
  layout.on_path = layout.root / "pathdir" / "MARLIX32.EXE";
  layout.record = layout.root / "record.txt";
  WriteBytes(layout.program,
             MakeCompiledProgram(ReadBytes(CrossBin() / "mlxstb32.exe"), kScript, password));
  return layout;
}

void PlaceInterpreter(const std::string& variant, const fs::path& where) {
  fs::create_directories(where.parent_path());
  fs::copy_file(Interpreter(variant), where, fs::copy_options::overwrite_existing);
}

// Removes every key a case may set, so that no association is left behind.
std::vector<winetest::RegOp> ClearAssociation() {
  return {winetest::DeleteKey(Root::ClassesRoot, ".MXS"),
          winetest::DeleteKey(Root::ClassesRoot, kClass),
          winetest::DeleteKey(Root::ClassesRoot, std::string(127, 'C'))};
}

struct Started {
  winetest::Result result;
  std::map<std::string, std::string> record;  // empty: the interpreter did not run
};

// Starts the compiled program with `tail` (or the verbatim `command_line`),
// the given association keys set first, and the record path in the environment.
Started Start(const Layout& layout, const std::string& tail,
              std::vector<winetest::RegOp> registry = {},
              std::vector<std::pair<std::string, std::string>> env = {},
              const std::string& command_line = "", const fs::path& cwd = {}) {
  winetest::Launch run;
  run.program = layout.program;
  run.tail = tail;
  run.command_line = command_line;
  run.cwd = cwd;
  run.registry = ClearAssociation();
  run.registry.insert(run.registry.end(), registry.begin(), registry.end());
  env.emplace_back("MLX_FIXTURE_RECORD", WinPath(layout.record));
  // The search path holds the system directories and, when a case wants it,
  // pathdir; never a directory with an interpreter by accident.
  const bool path_set = std::any_of(env.begin(), env.end(),
                                    [](const auto& e) { return e.first == "PATH"; });
  if (!path_set) env.emplace_back("PATH", "C:\\windows\\system32;C:\\windows");
  run.env = env;
  Started started;
  started.result = winetest::Execute(run);
  auto record = ReadRecord(layout.record);
  EXPECT_TRUE(record.has_value()) << "garbled record";
  if (record) started.record = *record;
  return started;
}

// The interpreter ran, once, with exactly the command line the launcher must
// build, and recovered the script; the launcher showed nothing and ended with
// the interpreter's exit code.
void ExpectRan(const Started& started, const Layout& layout, const fs::path& interpreter,
               const std::string& tail, const fs::path& cwd = {}, int exit_code = 0) {
  EXPECT_EQ(started.result.exit_code, exit_code);
  winetest::ExpectBoxes(started.result, {});
  ASSERT_FALSE(started.record.empty()) << "the interpreter did not run";
  const std::string interpreter_path = WinPath(interpreter);
  const bool quoted = interpreter_path.find(' ') != std::string::npos;
  const std::string line = (quoted ? Quoted(interpreter_path) : interpreter_path) + " " +
                           WinPath(layout.program) + (tail.empty() ? "" : " " + tail);
  EXPECT_TRUE(winetest::SameBytes(line, started.record.at("command_line")));
  EXPECT_TRUE(winetest::SameBytes(WinPath(layout.program), started.record.at("program")));
  EXPECT_TRUE(winetest::SameBytes(tail, started.record.at("arguments")));
  EXPECT_TRUE(winetest::SameBytes(interpreter_path, started.record.at("module")));
  EXPECT_EQ(started.record.at("status"), "ok");
  EXPECT_TRUE(winetest::SameBytes(kScript, started.record.at("script")));
  EXPECT_TRUE(winetest::SameBytes(WinPath(cwd.empty() ? ScratchDir() : cwd),
                                  started.record.at("directory")));
}

// One box with the launcher's caption and owner, the text and an OK button
// only; nothing was started; the launcher's own exit code for the cause.
void ExpectMessage(const Started& started, const Layout& layout, const std::string& text,
                   int exit_code) {
  EXPECT_EQ(started.result.exit_code, exit_code);
  winetest::ExpectBoxes(started.result, {{.caption = WinPath(layout.program),
                                          .text = text,
                                          .owned = false,
                                          .buttons = winetest::Buttons({Button::Ok}),
                                          .icon = false}});
  EXPECT_TRUE(started.record.empty()) << "the interpreter ran";
}

std::string PathMessage(const char* message, const std::string& cp932_path) {
  return Cp932(message) + "(" + cp932_path + ")";
}

// ---- Where the interpreter is found ---------------------------------------

// Placeholders in registry data: {A} the associated interpreter's path,
// {D} its directory; a final {PAD511} or {PAD512} pads the value with x to
// that many bytes.
std::string Fill(std::string text, const Layout& layout) {
  const std::pair<std::string, std::string> marks[] = {
      {"{A}", WinPath(layout.associated)},
      {"{D}", WinPath(layout.associated.parent_path())},
  };
  for (const auto& [mark, value] : marks) {
    for (size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
  }
  for (const size_t length : {511u, 512u}) {
    const std::string mark = "{PAD" + std::to_string(length) + "}";
    if (const size_t at = text.find(mark); at != std::string::npos) {
      text.erase(at);
      text.append(length - text.size(), 'x');
    }
  }
  return text;
}

struct Key {
  std::string key;   // below HKEY_CLASSES_ROOT
  std::string data;  // default value, with placeholders
};

enum class Outcome {
  kRunsBeside,
  kRunsAssociated,
  kRunsOnPath,
  kRunsOtherName,  // MX Dir/INTERP.EXE, a copy of the v1_10 interpreter
  kShowsNotFound,  // the message names `candidate`
};

struct SearchRow {
  const char* name;
  bool beside;      // a v1_10 interpreter beside the program
  bool associated;  // a v1_10 interpreter at MX Dir/MARLIX32.EXE
  bool on_path;     // a v2_0 interpreter in pathdir, which is on PATH
  std::vector<Key> keys;
  Outcome outcome;
  std::string candidate;  // for kShowsNotFound, with placeholders
  // A v1_10 interpreter planted in the current directory (cwd/), which the
  // program is started from: never run.
  bool planted = false;
};

TEST(Launcher, Search) {
  const std::string c = kClass;
  const std::string open = c + "\\shell\\open\\command";
  const std::string c127(127, 'C');
  const SearchRow rows[] = {
      // The interpreter beside the program wins; the registry is not read.
      {"beside", true, true, true, {{".MXS", c}, {open, "\"{A}\" \"%1\""}}, Outcome::kRunsBeside, ""},
      {"quoted", false, true, true, {{".MXS", c}, {open, "\"{A}\" \"%1\""}}, Outcome::kRunsAssociated, ""},
      // Unquoted: C:\...\MX is probed and missing, then the whole path exists.
      {"unquoted", false, true, true, {{".MXS", c}, {open, "{A} %1"}}, Outcome::kRunsAssociated, ""},
      // Unquoted and absent: the whole value is the candidate; no bare name.
      {"unquoted-absent", false, false, true, {{".MXS", c}, {open, "{A} %1"}}, Outcome::kShowsNotFound,
       "{A} %1"},
      {"quoted-absent", false, false, true, {{".MXS", c}, {open, "\"{D}\\GONE.EXE\" %1"}},
       Outcome::kShowsNotFound, "{D}\\GONE.EXE"},
      // Another file name is located all the same.
      {"other-name", false, true, true, {{".MXS", c}, {open, "\"{D}\\INTERP.EXE\" \"%1\""}},
       Outcome::kRunsOtherName, ""},
      // Empty .MXS value: the keys under .MXS itself.
      {"empty-class", false, true, true, {{".MXS", ""}, {".MXS\\shell\\open\\command", "\"{A}\""}},
       Outcome::kRunsAssociated, ""},
      // A default verb is used; the open verb is not.
      {"verb", false, true, true,
       {{".MXS", c}, {c + "\\shell", "run"}, {c + "\\shell\\run\\command", "\"{A}\" %1"},
        {open, "\"{D}\\GONE.EXE\""}},
       Outcome::kRunsAssociated, ""},
      {"empty-verb", false, true, true, {{".MXS", c}, {c + "\\shell", ""}, {open, "\"{A}\""}},
       Outcome::kRunsAssociated, ""},
      // No shell key: there is no command to read, the bare name is tried.
      {"no-shell", false, true, true, {{".MXS", c}, {c + "\\open\\command", "\"{A}\""}},
       Outcome::kRunsOnPath, ""},
      {"empty-quotes", false, true, true, {{".MXS", c}, {open, "\"\" %1"}}, Outcome::kRunsOnPath, ""},
      {"empty-quotes-nothing", false, true, false, {{".MXS", c}, {open, "\"\" %1"}},
       Outcome::kShowsNotFound, "MARLIX32.EXE"},
      // Values too long for their buffers count as missing: 511 bytes of
      // command, 127 of class name or verb fit, one more does not.
      {"cmd511", false, true, false, {{".MXS", c}, {open, "\"{A}\" {PAD511}"}},
       Outcome::kRunsAssociated, ""},
      {"cmd512", false, true, false, {{".MXS", c}, {open, "\"{A}\" {PAD512}"}},
       Outcome::kShowsNotFound, "MARLIX32.EXE"},
      {"class127", false, true, false,
       {{".MXS", c127}, {c127 + "\\shell\\open\\command", "\"{A}\""}},
       Outcome::kRunsAssociated, ""},
      {"long-class", false, true, false,
       {{".MXS", std::string(128, 'C')}, {".MXS\\shell\\open\\command", "\"{A}\""}},
       Outcome::kRunsAssociated, ""},
      {"verb127", false, true, false,
       {{".MXS", c}, {c + "\\shell", std::string(127, 'v')},
        {c + "\\shell\\" + std::string(127, 'v') + "\\command", "\"{A}\""},
        {open, "\"{D}\\GONE.EXE\""}},
       Outcome::kRunsAssociated, ""},
      {"long-verb", false, true, false,
       {{".MXS", c}, {c + "\\shell", std::string(128, 'v')}, {open, "\"{A}\""}},
       Outcome::kRunsAssociated, ""},
      // No association at all.
      {"bare-name", false, true, true, {}, Outcome::kRunsOnPath, ""},
      {"nothing", false, true, false, {}, Outcome::kShowsNotFound, "MARLIX32.EXE"},
      // The bare name is looked up in the system folders and on PATH, never
      // in the current directory.
      {"planted-in-cwd", false, false, true, {}, Outcome::kRunsOnPath, "", true},
      {"planted-in-cwd-only", false, false, false, {}, Outcome::kShowsNotFound, "MARLIX32.EXE",
       true},
      {"planted-named-by-association", false, false, true,
       {{".MXS", c}, {open, "MARLIX32.EXE %1"}}, Outcome::kRunsOnPath, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Layout layout = MakeLayout(row.name);
    if (row.beside) PlaceInterpreter("v1_10", layout.beside);
    if (row.associated) PlaceInterpreter("v1_10", layout.associated);
    if (row.on_path) PlaceInterpreter("v2_0", layout.on_path);
    const fs::path other_name = layout.associated.parent_path() / "INTERP.EXE";
    if (row.outcome == Outcome::kRunsOtherName) PlaceInterpreter("v1_10", other_name);
    std::vector<winetest::RegOp> registry;
    for (const Key& key : row.keys) {
      registry.push_back(winetest::SetValue(Root::ClassesRoot, key.key, "", Fill(key.data, layout)));
    }
    const std::string path_variable =
        WinPath(layout.on_path.parent_path()) + ";C:\\windows\\system32;C:\\windows";
    const fs::path cwd = row.planted ? layout.root / "cwd" : fs::path();
    if (row.planted) PlaceInterpreter("v1_10", cwd / "MARLIX32.EXE");
    const Started started = Start(layout, "a b", registry, {{"PATH", path_variable}}, "", cwd);
    switch (row.outcome) {
      case Outcome::kRunsBeside:
        ExpectRan(started, layout, layout.beside, "a b");
        break;
      case Outcome::kRunsAssociated:
        ExpectRan(started, layout, layout.associated, "a b");
        break;
      case Outcome::kRunsOnPath:
        ExpectRan(started, layout, layout.on_path, "a b", cwd);
        break;
      case Outcome::kRunsOtherName:
        ExpectRan(started, layout, other_name, "a b");
        break;
      case Outcome::kShowsNotFound:
        ExpectMessage(started, layout, PathMessage(kNotFound, Fill(row.candidate, layout)),
                      kExitNotFound);
        break;
    }
  }
  winetest::EditRegistry(ClearAssociation());
}

// ---- Version gate ------------------------------------------------------------

TEST(Launcher, Versions) {
  struct Row {
    const char* variant;
    const char* refusal;  // nullptr: accepted
    int exit_code;        // the launcher's on refusal
    std::string dir;      // of the program and the interpreter beside it
  };
  const Row rows[] = {
      {"v1_10", nullptr, 0, "prog"},
      {"v1_10_build", nullptr, 0, "prog"},  // build numbers 7.300 are not looked at
      {"v2_0", nullptr, 0, "prog"},
      {"v1_9", kVersionTooLow, kExitVersionTooLow, "prog"},
      {"noversion", kNoVersion, kExitNoVersionInfo, "prog"},
      // No fixed-info block, or one shorter than VS_FIXEDFILEINFO.
      {"nofixed", kQueryValueFailed, kExitVersionQueryFailed, "prog"},
      {"shortfixed", kQueryValueFailed, kExitVersionQueryFailed, "prog"},
      // Caption and path in the message keep 表 (95 5C) whole.
      {"v1_9", kVersionTooLow, kExitVersionTooLow, "表 dir"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.variant) + " in " + row.dir);
    const Layout layout = MakeLayout(row.variant, row.dir);
    PlaceInterpreter(row.variant, layout.beside);
    const Started started = Start(layout, "");
    if (row.refusal == nullptr) {
      ExpectRan(started, layout, layout.beside, "");
    } else {
      const std::string text = row.refusal == kQueryValueFailed
                                   ? std::string(kQueryValueFailed)
                                   : PathMessage(row.refusal, WinPath(layout.beside));
      ExpectMessage(started, layout, text, row.exit_code);
    }
  }
}

// The launch message shows the command line exactly as the launcher built it.
// (A started interpreter cannot tell: Wine's CreateProcessA puts quotes around
// an unquoted program path with a blank itself.)
TEST(Launcher, NotAProgram) {
  struct Row {
    const char* name;
    std::string dir;
    std::string line;  // {I} interpreter, {P} program
  };
  const Row rows[] = {
      {"plain", "prog", "{I} {P} x"},
      {"blank", "my prog", "\"{I}\" {P} x"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Layout layout = MakeLayout(row.name, row.dir);
    PlaceInterpreter("v1_10", layout.beside);
    // Marked as a library: its version resource passes, CreateProcessA refuses it.
    std::vector<uint8_t> image = ReadBytes(layout.beside);
    const uint32_t pe = mlx::GetLe32(&image[0x3C]);
    image[pe + 23] |= 0x20;  // IMAGE_FILE_DLL
    WriteBytes(layout.beside, image);
    const Started started = Start(layout, "x");
    std::string line = row.line;
    line.replace(line.find("{I}"), 3, WinPath(layout.beside));
    line.replace(line.find("{P}"), 3, WinPath(layout.program));
    ExpectMessage(started, layout, Cp932(kLaunchFailed) + "[" + line + "](193)",
                  kExitCreateProcessFailed);
  }
}

// ---- Paths and the command line handed on -----------------------------------

TEST(Launcher, Paths) {
  struct Row {
    const char* name;
    std::string dir;      // UTF-8 on the Linux side
    std::string program;
  };
  const Row rows[] = {
      {"blank", "my prog", "hello.EXE"},          // both paths with a blank
      {"table", "表", "hello.EXE"},               // 表 = 95 5C
      {"soft", "表 ソフト", "ソフト.EXE"},         // 0x5C trail bytes in the base name too
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Layout layout = MakeLayout(row.name, row.dir, row.program);
    PlaceInterpreter("v1_10", layout.beside);
    ExpectRan(Start(layout, "a"), layout, layout.beside, "a");
  }
}

TEST(Launcher, Tails) {
  const std::string tails[] = {
      "",
      "a b",
      "\"quoted arg\" \"in\"ner\"  ",  // inner quotes and two trailing blanks
      ";&^|% %PATH% <x> !y!",
      "a\tb\t \t",
      Cp932("日本語の引数 表示"),
      "\"",
  };
  const Layout layout = MakeLayout("tails");
  PlaceInterpreter("v1_10", layout.beside);
  for (const auto& tail : tails) {
    SCOPED_TRACE(winetest::Show(tail));
    fs::remove(layout.record);
    ExpectRan(Start(layout, tail), layout, layout.beside, tail);
  }
}

TEST(Launcher, OwnName) {
  struct Row {
    std::string command_line;  // with {P} for the program path
    std::string tail;
  };
  const Row rows[] = {
      {"\"{P}\"  x", "x"},
      {"{P}\tx y", "x y"},
      {"  {P}   \t", ""},
  };
  const Layout layout = MakeLayout("own");
  PlaceInterpreter("v1_10", layout.beside);
  for (const auto& row : rows) {
    std::string line = row.command_line;
    line.replace(line.find("{P}"), 3, WinPath(layout.program));
    SCOPED_TRACE(line);
    fs::remove(layout.record);
    ExpectRan(Start(layout, "", {}, {}, line), layout, layout.beside, row.tail);
  }
}

TEST(Launcher, LongTail) {
  const Layout layout = MakeLayout("l");
  PlaceInterpreter("v1_10", layout.beside);
  // Far beyond the 1,538 bytes of the older buffer.
  const std::string tail = std::string(20000, 'a') + " " + std::string(9000, 'b');
  ExpectRan(Start(layout, tail), layout, layout.beside, tail);
}

TEST(Launcher, TooLongLine) {
  const Layout layout = MakeLayout("t", "p", "h.EXE");
  const fs::path interpreter = layout.root / "interpreter dir" / "MARLIX32.EXE";
  PlaceInterpreter("v1_10", interpreter);
  // A double-byte tail almost as long as the launcher's own command line may
  // be (32,767 characters with the terminator): the child line, two bytes per
  // character, then exceeds the command buffer, which holds every line
  // CreateProcessA could take. Nothing may start and nothing is overrun.
  const std::string own = Quoted(WinPath(layout.program)) + " ";
  std::string tail;
  while (own.size() + tail.size() / 2 < 32760) tail += Cp932("表");
  const Started started =
      Start(layout, tail,
            {winetest::SetValue(Root::ClassesRoot, ".MXS\\shell\\open\\command", "",
                                Quoted(WinPath(interpreter)))});
  EXPECT_EQ(started.result.exit_code, kExitCommandLineTooLong);
  ASSERT_EQ(started.result.boxes.size(), 1u) << winetest::Describe(started.result);
  const std::string& text = started.result.boxes[0].text;
  const std::string start = Cp932(kLaunchFailed) + "[" + Quoted(WinPath(interpreter)) + " " +
                            WinPath(layout.program) + " " + Cp932("表表");
  EXPECT_TRUE(winetest::SameBytes(start, text.substr(0, start.size())));
  // Cut to the message buffer of 1,024 characters, terminator included (the
  // box is shown through MessageBoxW).
  size_t characters = 0;
  for (size_t at = 0; at < text.size(); ++characters) {
    const auto lead = static_cast<uint8_t>(text[at]);
    at += (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC) ? 2 : 1;
  }
  EXPECT_EQ(characters, 1023u);
  EXPECT_TRUE(started.record.empty()) << "the interpreter ran";
  winetest::EditRegistry(ClearAssociation());
}

// ---- Process behaviour ----------------------------------------------------

// The compiled program ends with the interpreter's own exit code, whatever it is.
TEST(Launcher, ExitCode) {
  const Layout layout = MakeLayout("exit", "prog", "hello.EXE", "secret");  // scrambled body
  PlaceInterpreter("v1_10", layout.beside);
  const fs::path cwd = layout.root / "work dir";
  fs::create_directories(cwd);
  const struct {
    const char* value;  // MLX_FIXTURE_EXIT
    int exit_code;
  } rows[] = {
      {"0", 0},
      {"1", 1},
      {"3", 3},
      {"255", 255},
      {"65536", 65536},
      {"0x204D5801", kExitNotFound},  // the launcher's own codes pass through too
      {"0xC0000005", static_cast<int>(0xC0000005u)},  // a crash's status, above INT_MAX
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    fs::remove(layout.record);
    const Started started = Start(layout, "z", {}, {{"MLX_FIXTURE_EXIT", row.value}}, "", cwd);
    ExpectRan(started, layout, layout.beside, "z", cwd, row.exit_code);
  }
}

// ---- Relocation ----------------------------------------------------------------

// Moves the PE image in `bytes` to prefer `base`: each 32-bit fixup of its
// base relocations moved by the difference, the header's image base set, as
// a rebasing tool does. False when the image is not as expected.
bool Rebase(std::vector<uint8_t>& bytes, uint32_t base) {
  using mlx::GetLe16;
  using mlx::GetLe32;
  using mlx::SetLe32;
  if (bytes.size() < 0x40) return false;
  const uint32_t pe = GetLe32(&bytes[0x3C]);
  if (pe + 24 + 96 + 16 * 8 > bytes.size()) return false;
  uint8_t* optional = &bytes[pe + 24];
  const uint32_t old_base = GetLe32(optional + 28);
  uint8_t* directory = optional + 96 + 5 * 8;  // base relocations
  const uint32_t rva = GetLe32(directory);
  const uint32_t size = GetLe32(directory + 4);
  SetLe32(optional + 28, base);
  const uint16_t sections = GetLe16(&bytes[pe + 6]);
  const uint8_t* table = optional + GetLe16(&bytes[pe + 20]);
  // File offset of an image offset, through the section table.
  auto offset_of = [&](uint32_t at) -> size_t {
    for (uint16_t i = 0; i < sections; ++i) {
      const uint8_t* section = table + 40 * i;
      const uint32_t start = GetLe32(section + 12);
      if (at >= start && at - start < GetLe32(section + 16)) return GetLe32(section + 20) + (at - start);
    }
    return 0;
  };
  const size_t relocations = offset_of(rva);
  if (relocations == 0 || size == 0 || relocations + size > bytes.size()) return false;
  for (size_t block = relocations; block + 8 <= relocations + size;) {
    const uint32_t page = GetLe32(&bytes[block]);
    const uint32_t block_size = GetLe32(&bytes[block + 4]);
    if (block_size < 8 || block + block_size > relocations + size) return false;
    for (size_t entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
      const uint16_t value = GetLe16(&bytes[entry]);
      if (value >> 12 == 0) continue;      // padding
      if (value >> 12 != 3) return false;  // only HIGHLOW in a 32-bit image
      const size_t at = offset_of(page + (value & 0x0FFF));
      if (at == 0 || at + 4 > bytes.size()) return false;
      SetLe32(&bytes[at], GetLe32(&bytes[at]) - old_base + base);
    }
    block += block_size;
  }
  return true;
}

// A compiled program whose preferred address is taken in every process runs
// all the same: the loader moves it elsewhere and applies its relocations,
// as Windows does under address space layout randomisation. The address is
// that of Wine's ntdll, which is loaded first into every process, as
// module_base.exe shows in a process of its own.
TEST(Launcher, RunsMovedAwayFromItsPreferredAddress) {
  const auto ntdll = ReadBytes(Prefix() / "drive_c" / "windows" / "system32" / "ntdll.dll");
  ASSERT_GT(ntdll.size(), 0x200u);
  const uint32_t taken = mlx::GetLe32(&ntdll[mlx::GetLe32(&ntdll[0x3C]) + 24 + 28]);
  const fs::path log = ScratchDir() / "module_base.txt";
  std::string error;
  ASSERT_EQ(winetest::RunWine({(CrossBin() / "fixtures" / "module_base.exe").string(), "ntdll.dll"},
                              log, 60000, error),
            0)
      << error;
  char expected[16];
  std::snprintf(expected, sizeof expected, "0x%08X", taken);
  EXPECT_NE(winetest::ReadFile(log).value_or("").find(expected), std::string::npos)
      << "ntdll is not where its header says: " << winetest::ReadFile(log).value_or("");

  Layout layout = MakeLayout("moved");
  std::vector<uint8_t> launcher = ReadBytes(CrossBin() / "mlxstb32.exe");
  ASSERT_TRUE(Rebase(launcher, taken));
  WriteBytes(layout.program, MakeCompiledProgram(launcher, kScript, ""));
  PlaceInterpreter("v1_10", layout.beside);
  ExpectRan(Start(layout, "x y"), layout, layout.beside, "x y");
}

// ---- The program file -------------------------------------------------------

TEST(Launcher, Resources) {
  const fs::path out = ScratchDir() / "resinfo.txt";
  winetest::Launch run;
  run.program = CrossBin() / "fixtures" / "resinfo.exe";
  run.tail = Quoted(WinPath(CrossBin() / "mlxstb32.exe")) + " " + Quoted(WinPath(out));
  const winetest::Result result = winetest::Execute(run);
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_EQ(winetest::ReadFile(out).value_or("missing"),
            "FileVersionMS=0x00010008\n"
            "FileVersionLS=0x00000000\n"
            "ProductVersionMS=0x00010008\n"
            "ProductVersionLS=0x00000000\n"
            "FileFlags=0x00000000\n"
            "FileOS=0x00010004\n"
            "FileType=0x00000001\n"
            "Translation=041103A4\n"
            "FileDescription=Marlixen STUB32\n"
            "FileVersion=1.08.0.0\n"
            "InternalName=MLXKIT\n"
            "OriginalFilename=MLXSTB32.EXE\n"
            "ProductName=MLXSTB32\n"
            "ProductVersion=1.08\n"
            "ExtractIconEx=1 groups, large 32x32, small 16x16\n"
            "IconGroup2000=1:32x32,16 colours,4 bits,present 2:16x16,16 colours,4 bits,present\n"
            "LoadImage=16:16x16 32:32x32 48:48x48\n"
            "Manifest=" + std::to_string(fs::file_size(MLX_LAUNCHER_MANIFEST)) + " bytes\n");
}

}  // namespace
