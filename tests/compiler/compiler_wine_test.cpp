// mlxkit32.exe from its command line under Wine: every message of both
// operations with its exact text and path, silent mode, exit codes, files
// that refusals leave alone, round trips, and a compiled program that runs
// through its launcher into the fixture interpreter.
//
// Each case works in a fresh directory of its own below the scratch
// directory and names its files relative to it, as a user in a console does.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iterator>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compiler_wine_support.h"
#include "operation_fixtures.h"
#include "packaging/format.h"
#include "wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using namespace mlx::compiler_test;
using namespace winetest;
using mlx::test::Bytes;

// A script with a line in Japanese (表 has the trail byte 0x5C), CRLF ends.
const std::string kScript = "echo \x95\x5C\x8E\xA6\r\nset a=\"b c\"\r\nexit\r\n";

// The exact usage text the box should show. CheckRows also compares row.text with it to expect
// exit code 2.
const std::string kUsage =
    "Usage: mlxkit32.exe [/R] [/S] [/16,/32] filename [Password]\n"
    "\t/R\tRecompile\n"
    "\t/S\tSilent\n"
    "\t/16\tCreate 16bit Executable(mlxkit.exe Default)\n"
    "\t/32\tCreate 32bit Executable(mlxkit32.exe Default)\n";

std::string ToString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Every expected box has this caption, only an OK button, no icon, and no owner.
ExpectedBox Box(const std::string& cp932_text) {
  return {.caption = "Batch File Compiler for Marlixen", .text = cp932_text, .owned = false,
          .buttons = winetest::Buttons({Button::Ok}), .icon = false};
}

// Exit codes of the command line: 0 done, 1 a refusal or failure, 2 the
// command line itself wrong.
constexpr int kDone = 0;
constexpr int kRefusedOrFailed = 1;
constexpr int kCommandLineWrong = 2;

// Runs the compiler in `dir` and checks that it started, did not time out, and ended with
// `exit_code`. These are EXPECTs, so the result still reaches the caller's box checks when one
// fails.
winetest::Result RunCompiler(const fs::path& dir, const std::string& tail,
                             int exit_code = kDone) {
  winetest::Result r = winetest::Execute({.program = Compiler(), .tail = tail, .cwd = dir});
  EXPECT_TRUE(r.started) << winetest::Describe(r);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, exit_code);
  return r;
}

// A limit on the size of every file that this process and the programs it
// starts write: a write that would go past it fails as on a full disk.
// SIGXFSZ is ignored, so the write reports an error instead of ending the
// program; both settings pass on to Wine and the program under test.
class FileSizeLimit {
 public:
  // Lowers only the soft limit; the hard limit is kept from the saved values.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Only the size limit is restored; SIGXFSZ stays ignored for the rest of the process.
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
};

// The size of the 32-bit launcher. The write-error rows set their file size limits relative to it.
size_t LauncherSize() { return ReadBytes(CrossBin() / "mlxstb32.exe").size(); }

using Setup = std::function<void(const fs::path& dir)>;

// One message case: how to populate the directory, the command tail, the one box text, and the
// output file with its bytes when the run succeeds.
struct MessageRow {
  const char* what;
  Setup setup;
  std::string tail;     // CP932
  std::string text;     // the one box; empty: none
  std::string output;   // file written on success (UTF-8 name); empty: nothing may change
  std::string content;  // its expected bytes
  size_t file_size_limit = 0;  // 0: none
};

void Put(const fs::path& path, const std::string& bytes) { winetest::WriteFile(path, bytes); }

// Runs each row twice, shown and with /S: the same files either way, one box
// or none. A row without an output must leave every file as it was.
void CheckRows(const std::vector<MessageRow>& rows) {
  for (const auto& row : rows) {
    for (const bool silent : {false, true}) {
      SCOPED_TRACE(testing::Message() << row.what << (silent ? " (silent)" : ""));
      // Each run, shown or silent, gets its own new directory, so the silent run never sees the
      // files of the shown run.
      const fs::path dir = FreshDir(ScratchDir(), "case");
      row.setup(dir);
      const auto before = Snapshot(dir);
      std::optional<FileSizeLimit> limit;
      if (row.file_size_limit != 0) limit.emplace(row.file_size_limit);
      // Only the usage text and the "password too long" text count as a wrong command line (exit
      // 2). A row with an output expects 0; every other row expects 1.
      const bool wrong = row.text == kUsage || row.text == Cp932("パスワード指定が長すぎます");
      const int exit_code = !row.output.empty() ? kDone
                            : wrong             ? kCommandLineWrong
                                                : kRefusedOrFailed;
      const winetest::Result r = RunCompiler(dir, (silent ? "/S " : "") + row.tail, exit_code);
      // The limit is lifted right after the run, so the snapshot and any later writes by the test
      // are not limited.
      limit.reset();
      if (silent || row.text.empty()) {
        winetest::ExpectBoxes(r, {});
      } else {
        winetest::ExpectBoxes(r, {Box(row.text)});
      }
      auto after = Snapshot(dir);
      // The output's bytes are checked, then it is removed from both snapshots, so every other
      // file must be exactly as before.
      if (!row.output.empty()) {
        EXPECT_TRUE(winetest::SameBytes(row.content, after[row.output]));
        after.erase(row.output);
        auto expected = before;
        expected.erase(row.output);
        EXPECT_EQ(after, expected) << "only the output may change";
      } else {
        EXPECT_EQ(after, before) << "a refusal or failure changed the files";
      }
    }
  }
}

TEST(CompilerWine, CompileMessages) {
  const std::string long_name(600, 'n');
  const auto script = [](const char* name) {
    return [name](const fs::path& dir) { Put(dir / name, kScript); };
  };
  // A 40000-byte script and an older hello.EXE, which each failing write must leave in place.
  const auto with_old_output = [](const fs::path& dir) {
    Put(dir / "hello.mxs", ToString(mlx::test::SampleScript(40000)));
    Put(dir / "hello.EXE", "an older program");
  };
  // The "unquoted name with blanks" row already carries /s/S, so no box appears. Its output "my
  // script.EXE" shows the name is cut at its first dot. The three write-error rows set the file
  // size limit 100 bytes into the launcher, 20000 bytes into the 40000-byte body, and 10 bytes
  // into the 64-byte trailer, to reach write sites 1, 2 and 3.
  std::vector<MessageRow> rows = {
      {"compiled", script("hello.mxs"), "hello.mxs", PathText("コンパイル完了", "hello.EXE"),
       "hello.EXE", ExpectedProgram(kScript, "")},
      {"password after blanks, trailing blanks dropped", script("hello.mxs"),
       "hello.mxs   se cret \t ", PathText("コンパイル完了", "hello.EXE"), "hello.EXE",
       ExpectedProgram(kScript, "se cret")},
      {"existing output replaced",
       [](const fs::path& dir) {
         Put(dir / "hello.mxs", kScript);
         Put(dir / "hello.EXE", "an older program");
       },
       "/32 hello.mxs", PathText("コンパイル完了", "hello.EXE"), "hello.EXE",
       ExpectedProgram(kScript, "")},
      {"16-bit template", script("hello.mxs"), "/16 hello.mxs pw",
       PathText("コンパイル完了", "hello.EXE"), "hello.EXE",
       ExpectedProgram(kScript, "pw", kLauncher16)},
      {"the last template option counts", script("hello.mxs"), "/16/32/16 hello.mxs",
       PathText("コンパイル完了", "hello.EXE"), "hello.EXE",
       ExpectedProgram(kScript, "", kLauncher16)},
      {"quoted name with blanks", script("my script.mxs"), "\"my script.mxs\" pw",
       PathText("コンパイル完了", "my script.EXE"), "my script.EXE", ExpectedProgram(kScript, "pw")},
      {"unquoted name with blanks", script("my script.v1.mxs"), "/s/S/32my script.v1.mxs",
       "", "my script.EXE", ExpectedProgram(kScript, "")},
      {"double-byte name with a 0x5C trail byte", script("表/sub.mxs"), Cp932("表\\sub.mxs"),
       PathText("コンパイル完了", Cp932("表\\sub.EXE")), "表/sub.EXE", ExpectedProgram(kScript, "")},
      {"input missing", script("hello.mxs"), "none.mxs",
       PathText("ファイルのオープンができません", "none.mxs"), "", ""},
      {"unknown option starts the name", script("hello.mxs"), "/X hello.mxs",
       PathText("ファイルのオープンができません", "X hello.mxs"), "", ""},
      {"empty name", script("hello.mxs"), "\"\"", PathText("ファイルのオープンができません", ""), "",
       ""},
      {"input is a directory", [](const fs::path& dir) { fs::create_directory(dir / "d.mxs"); },
       "d.mxs", PathText("ファイルのオープンができません", "d.mxs"), "", ""},
      {"already compiled",
       [](const fs::path& dir) { Put(dir / "prog.mxs", std::string(95, 'x') + "MXHDR"); },
       "prog.mxs", PathText("すでにコンパイルされたファイルは処理できません", "prog.mxs"), "", ""},
      {"output is a directory",
       [](const fs::path& dir) {
         Put(dir / "hello.mxs", kScript);
         // hello.EXE is a directory holding a file, so the output cannot be created there, and
         // "inside" must survive.
         fs::create_directory(dir / "hello.EXE");
         Put(dir / "hello.EXE" / "inside", "kept");
       },
       "hello.mxs", PathText("ファイルの作成ができません", "hello.EXE"), "", ""},
      // Writes that fail as on a full disk, at each of the three write sites;
      // the earlier program of that name stays.
      {"write error in the template", with_old_output, "hello.mxs pw",
       PathText("書き込みエラー(1)", "hello.EXE"), "", "", LauncherSize() - 100},
      {"write error in the body", with_old_output, "hello.mxs pw",
       PathText("書き込みエラー(2)", "hello.EXE"), "", "", LauncherSize() + 20000},
      {"write error in the trailer", with_old_output, "hello.mxs pw",
       PathText("書き込みエラー(3)", "hello.EXE"), "", "", LauncherSize() + 40000 + 10},
      // Reading /proc/self/mem from offset 0 fails: a read error.
      {"read error",
       [](const fs::path& dir) { fs::create_symlink("/proc/self/mem", dir / "bad.mxs"); },
       "bad.mxs", PathText("ファイルの読み込みができません", "bad.mxs"), "", ""},
      {"same name", script("a.exe"), "a.exe",
       Cp932("作成元と作成先が同じファイル名のため処理を行なえません."), "", ""},
      {"same name in other case", script("A.Exe"), "A.Exe pw",
       Cp932("作成元と作成先が同じファイル名のため処理を行なえません."), "", ""},
      {"password of 64 bytes", script("hello.mxs"), "hello.mxs " + std::string(64, 'p'),
       Cp932("パスワード指定が長すぎます"), "", ""},
      {"name longer than 511 bytes", script("hello.mxs"), "\"" + long_name + "\"",
       PathText("ファイルのオープンができません", long_name.substr(0, 511)), "", ""},
      {"usage", script("hello.mxs"), "/? hello.mxs", kUsage, "", ""},
      {"usage, /S after it", script("hello.mxs"), "/?/S hello.mxs", kUsage, "", ""},
  };
  CheckRows(rows);
}

TEST(CompilerWine, RecompileMessages) {
  // Sets up a directory holding one compiled program of kScript under `name`, compiled with
  // `password`.
  const auto program = [](const char* name, const char* password) {
    return [name, password](const fs::path& dir) {
      Put(dir / name, ExpectedProgram(kScript, password));
    };
  };
  // Unlike compile, a directory in the output's place is reported here as "cannot open" naming
  // hello.MXS. The bare launcher and the 5-byte "MXHDR" file are both reported as not compiled.
  const std::vector<MessageRow> rows = {
      {"recompiled", program("hello.EXE", ""), "/R hello.EXE",
       PathText("リコンパイル完了", "hello.MXS"), "hello.MXS", kScript},
      {"password given though none is needed", program("hello.EXE", ""), "/r hello.EXE pw",
       PathText("リコンパイル完了", "hello.MXS"), "hello.MXS", kScript},
      {"with its password", program("hello.EXE", "secret"), "/R hello.EXE secret ",
       PathText("リコンパイル完了", "hello.MXS"), "hello.MXS", kScript},
      {"existing output replaced",
       [](const fs::path& dir) {
         Put(dir / "hello.EXE", ExpectedProgram(kScript, ""));
         Put(dir / "hello.MXS", "an older script");
       },
       "/R hello.EXE", PathText("リコンパイル完了", "hello.MXS"), "hello.MXS", kScript},
      {"password needed", program("hello.EXE", "secret"), "/R hello.EXE",
       PathText("パスワードが必要です", "hello.EXE"), "", ""},
      {"password wrong", program("hello.EXE", "secret"), "/R hello.EXE Secret",
       PathText("パスワードが違います", "hello.EXE"), "", ""},
      {"plain executable",
       [](const fs::path& dir) { Put(dir / "plain.exe", ReadBytes(CrossBin() / "mlxstb32.exe")); },
       "/R plain.exe", PathText("このファイルはコンパイルされてません", "plain.exe"), "", ""},
      {"shorter than a trailer", [](const fs::path& dir) { Put(dir / "short.exe", "MXHDR"); },
       "/R short.exe", PathText("このファイルはコンパイルされてません", "short.exe"), "", ""},
      {"input missing", program("hello.EXE", ""), "/R none.exe",
       PathText("ファイルのオープンができません", "none.exe"), "", ""},
      {"output is a directory",
       [](const fs::path& dir) {
         Put(dir / "hello.EXE", ExpectedProgram(kScript, ""));
         fs::create_directory(dir / "hello.MXS");
       },
       "/R hello.EXE", PathText("ファイルのオープンができません", "hello.MXS"), "", ""},
      {"write error",
       [](const fs::path& dir) {
         // The file size limit of 20000 falls inside the 40000-byte script, so the body write
         // fails with error (2) and the older hello.MXS stays.
         const std::string script = ToString(mlx::test::SampleScript(40000));
         Put(dir / "hello.EXE", ExpectedProgram(script, "pw"));
         Put(dir / "hello.MXS", "an older script");
       },
       "/R hello.EXE pw", PathText("書き込みエラー(2)", "hello.MXS"), "", "", 20000},
      {"same name", program("a.mxs", ""), "/R a.mxs",
       Cp932("作成元と作成先が同じファイル名のため処理を行なえません."), "", ""},
      // A program that does not hold the body its trailer records: nothing
      // is written and an older script of the output's name stays.
      {"body cut short",
       [](const fs::path& dir) {
         const std::string script = ToString(mlx::test::SampleScript(40000));
         std::string p = ExpectedProgram(script, "");
         // Removes 2000 bytes just before the 64-byte trailer, so the file is shorter than the
         // body the trailer records.
         p.erase(p.size() - 64 - 2000, 2000);
         Put(dir / "cut.EXE", p);
         Put(dir / "cut.MXS", "an older script");
       },
       "/R cut.EXE", PathText("ファイルの読み込みができません", "cut.EXE"), "", ""},
      {"body offset past the end",
       [](const fs::path& dir) {
         std::string p = ExpectedProgram(kScript, "");
         // Bytes 2, 3 and 4 of the trailer are set to 0x7F. The row expects a read error and no
         // output.
         const size_t at = p.size() - 64 + 2;
         p[at] = p[at + 1] = p[at + 2] = '\x7F';
         Put(dir / "far.EXE", p);
         Put(dir / "far.MXS", "an older script");
       },
       "/R far.EXE", PathText("ファイルの読み込みができません", "far.EXE"), "", ""},
  };
  CheckRows(rows);
}

// A script of 4 GiB does not fit the format's 32-bit body length: refused
// with the body's write error before the output is created, an older
// program kept. The script is a sparse file: nothing of that size is
// written or read.
TEST(CompilerWine, ScriptOf4GiBIsRefusedUpFront) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  Put(dir / "huge.mxs", "");
  // 0x100000000 bytes is 2^32, one more than a 32-bit length can hold. resize_file makes it
  // sparse, so the test writes none of those bytes.
  fs::resize_file(dir / "huge.mxs", 0x100000000ull);
  Put(dir / "huge.EXE", "an older program");
  const winetest::Result r = RunCompiler(dir, "huge.mxs", kRefusedOrFailed);
  winetest::ExpectBoxes(r, {Box(PathText("書き込みエラー(2)", "huge.EXE"))});
  EXPECT_EQ(ReadBytes(dir / "huge.EXE"), "an older program");
  // Exactly two entries remain, the script and the older program, so no temporary file was left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "no temporary file";
  fs::remove(dir / "huge.mxs");
}

// A byte position within the 64-byte trailer, the value written there, and whether recompiling
// must then be refused.
struct TrailerRow {
  size_t offset;
  uint8_t value;
  bool refused;
};

// Each row overwrites one byte of the trailer of a program with no password. Refused rows must
// show the version error and create no x.MXS; the others must recover the exact script.
TEST(CompilerWine, HandCorruptedTrailers) {
  const TrailerRow rows[] = {
      {1, 2, true},    {11, 2, true},   {14, 2, true},     {50, 1, true},
      {0, 0xFF, false}, {10, 0, false}, {13, 0xFF, false}, {15, 0x41, false},
      {30, 0xFF, false}, {49, 0x80, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "trailer byte " << row.offset << " = " << int{row.value});
    const fs::path dir = FreshDir(ScratchDir(), "case");
    std::string program = ExpectedProgram(kScript, "");
    program[program.size() - 64 + row.offset] = static_cast<char>(row.value);
    Put(dir / "x.EXE", program);
    const winetest::Result r =
        RunCompiler(dir, "/R x.EXE", row.refused ? kRefusedOrFailed : kDone);
    if (row.refused) {
      winetest::ExpectBoxes(r, {Box(PathText("バージョンエラー", "x.EXE"))});
      EXPECT_FALSE(fs::exists(dir / "x.MXS"));
    } else {
      winetest::ExpectBoxes(r, {Box(PathText("リコンパイル完了", "x.MXS"))});
      EXPECT_TRUE(winetest::SameBytes(kScript, ReadBytes(dir / "x.MXS")));
    }
    // One file, x.EXE, after a refusal; two after a recompile.
    EXPECT_EQ(Snapshot(dir).size(), row.refused ? 1u : 2u) << "a file was left behind";
  }
}

// One round-trip case: the password to compile with, and the template option with the launcher it
// should put at the front of the program.
struct RoundTripRow {
  const char* password;
  const char* option;    // template option
  const char* launcher;  // the template it selects
};

TEST(CompilerWine, RoundTripsAndSameBytesEveryTime) {
  // A body over several 16 KiB chunks, every byte value.
  const std::string script = ToString(mlx::test::SampleScript(50000, 7));
  const RoundTripRow rows[] = {
      {"", "", kLauncher32},
      {"secret", "", kLauncher32},
      {"\x95\x5C \x83\x5C", "/32", kLauncher32},
      {"", "/16", kLauncher16},
      {"secret", "/16", kLauncher16},
  };
  for (const auto& row : rows) {
    const char* password = row.password;
    SCOPED_TRACE(testing::Message() << row.option << " " << password);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    Put(dir / "big.mxs", script);
    // A password is given with a leading blank; an empty one adds nothing, so the tail has no
    // trailing blank.
    const std::string pw = *password ? std::string(" ") + password : "";
    // The option is glued to /S, for example "/S/16 big.mxs secret".
    const std::string compile = std::string("/S") + row.option + " big.mxs" + pw;
    winetest::ExpectBoxes(RunCompiler(dir, compile), {});
    const std::string first = ReadBytes(dir / "big.EXE");
    EXPECT_TRUE(winetest::SameBytes(ExpectedProgram(script, password, row.launcher), first));
    winetest::ExpectBoxes(RunCompiler(dir, compile), {});
    EXPECT_EQ(ReadBytes(dir / "big.EXE"), first) << "the same inputs gave other bytes";

    // The script is removed first, so after recompiling the only .MXS is the one written by /R,
    // and the snapshot holds exactly two files.
    fs::remove(dir / "big.mxs");
    winetest::ExpectBoxes(RunCompiler(dir, "/S /R big.EXE" + pw), {});
    EXPECT_TRUE(winetest::SameBytes(script, ReadBytes(dir / "big.MXS")));
    // Nothing else is left behind: no temporary file.
    EXPECT_EQ(Snapshot(dir).size(), 2u);
  }
}

// A compiled program is the launcher's bytes unchanged, then the script, then a 64-byte trailer
// whose body offset equals the launcher's size.
TEST(CompilerWine, TemplatesAreTheBuiltLaunchers) {
  const std::pair<const char*, const char*> rows[] = {{"/32", kLauncher32}, {"/16", kLauncher16}};
  for (const auto& [option, launcher_name] : rows) {
    SCOPED_TRACE(option);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    Put(dir / "hello.mxs", kScript);
    winetest::ExpectBoxes(RunCompiler(dir, std::string("/S ") + option + " hello.mxs"), {});
    const std::string launcher = ReadBytes(CrossBin() / launcher_name);
    const std::string program = ReadBytes(dir / "hello.EXE");
    ASSERT_FALSE(launcher.empty());
    ASSERT_EQ(program.size(), launcher.size() + kScript.size() + 64);
    EXPECT_TRUE(winetest::SameBytes(launcher, program.substr(0, launcher.size())));
    const auto* trailer = reinterpret_cast<const uint8_t*>(program.data() + program.size() - 64);
    EXPECT_EQ(mlx::TrailerBodyOffset(trailer), launcher.size());
  }
}

// Puts the fixture interpreter beside the compiled program and runs hello.EXE with two arguments,
// following its child processes. The fixture writes a record to the file named in
// MLX_FIXTURE_RECORD; the record must report "ok", the exact script bytes, and the arguments as
// given.
TEST(CompilerWine, CompiledProgramRunsTheScriptThroughItsLauncher) {
  const fs::path interpreter = CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE";
  ASSERT_TRUE(fs::exists(interpreter)) << "fixture interpreter not built: " << interpreter;
  for (const char* password : {"", "secret"}) {
    SCOPED_TRACE(password);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    Put(dir / "hello.mxs", kScript);
    // The interpreter is copied into the case directory, beside hello.EXE.
    fs::copy_file(interpreter, dir / "MARLIX32.EXE");
    winetest::ExpectBoxes(RunCompiler(dir, std::string("/S hello.mxs ") + password), {});

    const fs::path record = dir / "record.txt";
    const winetest::Result r = winetest::Execute(
        {.program = dir / "hello.EXE", .tail = "one two", .cwd = dir,
         .env = {{"MLX_FIXTURE_RECORD", winetest::WinPath(record)}}, .follow_children = true});
    // The launcher must end with exit code 0 and show no box, with or without a password.
    EXPECT_EQ(r.exit_code, 0);
    winetest::ExpectBoxes(r, {});
    const auto read = mlx::launcher_test::ReadRecord(record);
    ASSERT_TRUE(read.has_value()) << "garbled record";
    auto fields = *read;
    EXPECT_EQ(fields["status"], "ok");
    EXPECT_TRUE(winetest::SameBytes(kScript, fields["script"]));
    EXPECT_EQ(fields["arguments"], "one two");
  }
}

}  // namespace
