// The mlxkit command run as a process on files in a scratch directory: round
// trips for both templates with and without a password, -o, every refusal
// and failure (the files left as they were, no temporary file left behind),
// write errors, an interrupt mid-way, inspect, usage errors, and the real
// build's templates.
//
// One table, two programs: the tests run the native command, and again (as
// Windows.Cli.*, MLXKIT_UNDER_TEST=windows) the Windows one under Wine with
// the same expectations (program_under_test.h). A row that differs between
// the two says how in the row (OnSystem); a row that cannot exist on one
// system says why and is left out there.
//
// Most tests run mlxkit_fixture, the same command built with stand-in
// templates, so that they hold whether or not the cross build has made the
// launchers; the last test checks the real mlxkit against the cross build.
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_runner.h"
#include "fixture_templates.h"
#include "mlxkit/posix/posix_host.h"
#include "operation_fixtures.h"
#include "packaging/format.h"
#include "program_under_test.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes AsBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The compiled program as the format lays it out around a fixture template.
std::string Expected(const std::string& script, const std::string& password, uint32_t choice) {
  const Bytes tmpl = FixtureTemplateBytes(choice == 0 ? 5000 : 5010);
  return AsString(ReferenceProgram(tmpl, AsBytes(script), Settings(password, choice)));
}

// A script with Japanese (CP932, 表 = 95 5C) and CRLF line ends.
const std::string kScript = "echo \x95\x5C\x8E\xA6\r\nset a=\"b c\"\r\nexit\r\n";

ProcessResult Mlxkit(const fs::path& dir, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::string>> env = {},
               std::optional<size_t> limit = {}) {
  return RunUnderTest(dir, std::move(args), std::move(env), limit);
}

std::string Line(const std::string& text) { return "mlxkit: " + text + "\n"; }

struct RoundTripRow {
  const char* what;
  std::vector<std::string> template_args;  // --16, --32 or nothing
  uint32_t choice;
  std::string password_file;  // bytes of pw.txt; used when not empty
  std::string password_env;   // value of MLXKIT_PW; used when not empty
  std::string password;       // the password text both give
  size_t script_size;         // 0: kScript
};

TEST(Cli, RoundTripsForBothTemplates) {
  const std::string p63(63, 'q');
  const RoundTripRow rows[] = {
      {"default template, no password", {}, 1, "", "", "", 0},
      {"16-bit, no password, several chunks", {"--16"}, 0, "", "", "", 50000},
      {"32-bit, password file", {"--32"}, 1, "secret\n", "", "secret", 50000},
      {"16-bit, password file with CRLF", {"--16"}, 0, "secret\r\n", "", "secret", 0},
      {"password from the environment, blanks kept", {"--32"}, 1, "", " se cret ", " se cret ", 0},
      {"63 bytes in a file with CRLF", {"--16"}, 0, p63 + "\r\n", "", p63, 20000},
      {"63 bytes in the environment", {}, 1, "", p63, p63, 0},
      {"double-byte password, bytes as given",
       {},
       1,
       "\x95\x5C\x83\x41\n",
       "",
       "\x95\x5C\x83\x41",
       17000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    const std::string script = row.script_size ? AsString(SampleScript(row.script_size)) : kScript;
    WriteBytes(dir / "hello.mxs", script);
    std::vector<std::string> password_args;
    std::vector<std::pair<std::string, std::string>> env;
    if (!row.password_file.empty()) {
      WriteBytes(dir / "pw.txt", row.password_file);
      password_args = {"--password-file", "pw.txt"};
    } else if (!row.password_env.empty()) {
      env = {{"MLXKIT_PW", row.password_env}};
      password_args = {"--password-env", "MLXKIT_PW"};
    }

    std::vector<std::string> args{"compile"};
    args.insert(args.end(), row.template_args.begin(), row.template_args.end());
    args.insert(args.end(), password_args.begin(), password_args.end());
    args.push_back("hello.mxs");
    const ProcessResult compiled = Mlxkit(dir, args, env);
    EXPECT_EQ(compiled.status, 0);
    EXPECT_EQ(compiled.err, Line("コンパイル完了(hello.EXE)"));
    EXPECT_TRUE(compiled.out.empty());
    const std::string program = ReadBytes(dir / "hello.EXE");
    EXPECT_EQ(program, Expected(script, row.password, row.choice)) << "compiled bytes differ";

    fs::remove(dir / "hello.mxs");
    args = {"recompile"};
    args.insert(args.end(), password_args.begin(), password_args.end());
    args.push_back("hello.EXE");
    const ProcessResult recompiled = Mlxkit(dir, args, env);
    EXPECT_EQ(recompiled.status, 0);
    EXPECT_EQ(recompiled.err, Line("リコンパイル完了(hello.MXS)"));
    EXPECT_TRUE(ReadBytes(dir / "hello.MXS") == script) << "recompiled script differs";

    // No temporary file or anything else left behind.
    auto files = Snapshot(dir);
    files.erase("pw.txt");
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files["hello.EXE"], program);
  }
}

TEST(Cli, OutputOptionNamesTheOutput) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteBytes(dir / "hello.mxs", kScript);
  WriteBytes(dir / "hello.EXE", "left alone");
  fs::create_directory(dir / "out");

  ProcessResult r = Mlxkit(dir, {"compile", "-o", "out/prog.bin", "--16", "hello.mxs"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, Line("コンパイル完了(out/prog.bin)"));
  EXPECT_EQ(ReadBytes(dir / "out/prog.bin"), Expected(kScript, "", 0));

  WriteBytes(dir / "out/prog.bin", Expected(kScript, "", 0));
  r = Mlxkit(dir, {"recompile", "-oback.txt", "out/prog.bin"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, Line("リコンパイル完了(back.txt)"));
  EXPECT_EQ(ReadBytes(dir / "back.txt"), kScript);

  // An existing output named by -o is replaced.
  WriteBytes(dir / "old.exe", "an older program");
  r = Mlxkit(dir, {"compile", "hello.mxs", "-o", "old.exe"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadBytes(dir / "old.exe"), Expected(kScript, "", 1));

  EXPECT_EQ(ReadBytes(dir / "hello.EXE"), "left alone");
  EXPECT_EQ(Snapshot(dir).size(), 6u)
      << "hello.mxs, hello.EXE, out, out/prog.bin, back.txt, old.exe";
}

struct FailureRow {
  const char* what;
  std::function<void(const fs::path&)> setup;  // beside the common files
  std::vector<std::string> args;
  std::string err;  // all of stderr
  std::vector<std::pair<std::string, std::string>> env = {};
  const char* posix_only = nullptr;  // why the row cannot exist on Windows
};

// Common files of every failure case: a script, an existing output that a
// failure must keep, and a program compiled with the password "secret".
void CommonFiles(const fs::path& dir) {
  WriteBytes(dir / "hello.mxs", kScript);
  WriteBytes(dir / "hello.EXE", "an older program");
  WriteBytes(dir / "prog.EXE", Expected(kScript, "secret", 1));
  WriteBytes(dir / "prog.MXS", "an older script");
}

void Put(const fs::path& dir, const char* name, const std::string& bytes) {
  WriteBytes(dir / name, bytes);
}

// `program` with the 32-bit field at `offset` of its trailer set to `value`
// (2: the body offset, 6: the body length).
std::string WithTrailerField(std::string program, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i)
    program[program.size() - 64 + offset + i] = static_cast<char>(value >> (8 * i));
  return program;
}

void CheckFailures(const std::vector<FailureRow>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (TestingWindows() && row.posix_only != nullptr) continue;
    const fs::path dir = FreshDir(ScratchDir(), "case");
    CommonFiles(dir);
    if (row.setup) row.setup(dir);
    const auto before = Snapshot(dir);
    const ProcessResult r = Mlxkit(dir, row.args, row.env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(Snapshot(dir), before) << "a refusal or failure changed the files";
  }
}

TEST(Cli, CompileRefusalsAndFailuresLeaveTheFiles) {
  const std::string p64(64, 'p');
  CheckFailures({
      {"input missing",
       nullptr,
       {"compile", "none.mxs"},
       Line("ファイルのオープンができません(none.mxs): " + OnSystem(kNoSuchFile))},
      {"input is a directory",
       [](auto& d) { fs::create_directory(d / "d.mxs"); },
       {"compile", "d.mxs"},
       Line("ファイルのオープンができません(d.mxs): " + OnSystem(kIsADirectory))},
      {"already compiled",
       [](auto& d) { Put(d, "done.mxs", std::string(95, 'x') + "MXHDR"); },
       {"compile", "done.mxs"},
       Line("すでにコンパイルされたファイルは処理できません(done.mxs)")},
      {"same name",
       [](auto& d) { Put(d, "a.EXE", kScript); },
       {"compile", "a.EXE"},
       Line("作成元と作成先が同じファイル名のため処理を行なえません.")},
      {"-o names the input by another path",
       nullptr,
       {"compile", "-o", "./hello.mxs", "hello.mxs"},
       Line("作成元と作成先が同じファイル名のため処理を行なえません.")},
      {"-o names a hard link of the input",
       [](auto& d) { fs::create_hard_link(d / "hello.mxs", d / "link.bin"); },
       {"compile", "-o", "link.bin", "hello.mxs"},
       Line("作成元と作成先が同じファイル名のため処理を行なえません.")},
      // Every file the command reads is kept from being written over.
      {"-o names the password file",
       [](auto& d) { Put(d, "pw.txt", "secret\n"); },
       {"compile", "--password-file", "pw.txt", "-o", "pw.txt", "hello.mxs"},
       Line("作成元と作成先が同じファイル名のため処理を行なえません.")},
      {"-o names a hard link of the password file",
       [](auto& d) {
         Put(d, "pw.txt", "secret\n");
         fs::create_hard_link(d / "pw.txt", d / "pw.link");
       },
       {"compile", "--password-file", "pw.txt", "-o", "pw.link", "hello.mxs"},
       Line("作成元と作成先が同じファイル名のため処理を行なえません.")},
      {"empty password variable, as an unset CI secret expands",
       nullptr,
       {"compile", "--password-env", "MLXKIT_PW", "hello.mxs"},
       Line("environment variable MLXKIT_PW is empty; to go without a password, leave out "
            "--password-env"),
       {{"MLXKIT_PW", ""}}},
      {"output is a directory",
       [](auto& d) {
         Put(d, "dirout.mxs", kScript);
         Put(d, "dirout.EXE/inside", "kept");
       },
       {"compile", "dirout.mxs"},
       Line("ファイルの作成ができません(dirout.EXE): " + OnSystem(kIsADirectory))},
      {"output directory missing",
       nullptr,
       {"compile", "-o", "nodir/x.EXE", "hello.mxs"},
       Line("ファイルの作成ができません(nodir/x.EXE): " + OnSystem(kNoSuchFolder))},
      {"input path longer than the system takes",
       nullptr,
       {"compile", std::string(PATH_MAX, 'n')},
       Line(std::string(PATH_MAX, 'n') + ": the path is " + std::to_string(PATH_MAX) +
            " bytes long; this system takes paths of up to " + std::to_string(PATH_MAX - 1) +
            " bytes"),
       {},
       "PATH_MAX is Linux's limit; Windows takes paths of up to 32,767 characters"},
      {"derived output path longer than the system takes",
       nullptr,
       {"compile", std::string(PATH_MAX - 3, 'n')},
       Line(std::string(PATH_MAX - 3, 'n') + ".EXE: the path is " +
            std::to_string(PATH_MAX + 1) + " bytes long; this system takes paths of up to " +
            std::to_string(PATH_MAX - 1) + " bytes"),
       {},
       "PATH_MAX is Linux's limit; Windows takes paths of up to 32,767 characters"},
      {"password file of 64 bytes",
       [&](auto& d) { Put(d, "pw.txt", p64); },
       {"compile", "--password-file", "pw.txt", "hello.mxs"},
       Line("パスワード指定が長すぎます")},
      {"password file of 64 bytes and CRLF",
       [&](auto& d) { Put(d, "pw.txt", p64 + "\r\n"); },
       {"compile", "--password-file=pw.txt", "hello.mxs"},
       Line("パスワード指定が長すぎます")},
      {"password of 64 bytes in the environment",
       nullptr,
       {"compile", "--password-env", "MLXKIT_PW", "hello.mxs"},
       Line("パスワード指定が長すぎます"),
       {{"MLXKIT_PW", p64}}},
      {"password file missing",
       nullptr,
       {"compile", "--password-file", "none.txt", "hello.mxs"},
       Line("cannot read the password file none.txt: " + OnSystem(kNoSuchFile))},
      {"password file empty",
       [](auto& d) { Put(d, "pw.txt", ""); },
       {"compile", "--password-file", "pw.txt", "hello.mxs"},
       Line("the password file pw.txt holds no password (it is empty, or a line break alone); "
            "to go without a password, leave out --password-file")},
      {"password file of a line break alone",
       [](auto& d) { Put(d, "pw.txt", "\r\n"); },
       {"compile", "--password-file", "pw.txt", "hello.mxs"},
       Line("the password file pw.txt holds no password (it is empty, or a line break alone); "
            "to go without a password, leave out --password-file")},
      {"password file with a zero byte",
       [](auto& d) { Put(d, "pw.txt", std::string("a\0b\n", 4)); },
       {"compile", "--password-file", "pw.txt", "hello.mxs"},
       Line("the password file pw.txt holds a zero byte")},
      {"password variable not set",
       nullptr,
       {"compile", "--password-env", "MLXKIT_TEST_NOT_SET", "hello.mxs"},
       Line("environment variable MLXKIT_TEST_NOT_SET is not set")},
  });
}

TEST(Cli, RecompileRefusalsAndFailuresLeaveTheFiles) {
  CheckFailures({
      {"input missing",
       nullptr,
       {"recompile", "none.EXE"},
       Line("ファイルのオープンができません(none.EXE): " + OnSystem(kNoSuchFile))},
      {"not compiled",
       [](auto& d) { Put(d, "plain.bin", std::string(100, 'x')); },
       {"recompile", "plain.bin"},
       Line("このファイルはコンパイルされてません(plain.bin)")},
      {"shorter than a trailer",
       [](auto& d) { Put(d, "short.EXE", "MXHDR"); },
       {"recompile", "short.EXE"},
       Line("このファイルはコンパイルされてません(short.EXE)")},
      {"version error",
       [](auto& d) {
         std::string p = Expected(kScript, "", 1);
         p[p.size() - 64 + 50] = 1;
         Put(d, "bad.EXE", p);
       },
       {"recompile", "bad.EXE"},
       Line("バージョンエラー(bad.EXE)")},
      {"password needed",
       nullptr,
       {"recompile", "prog.EXE"},
       Line("パスワードが必要です(prog.EXE)")},
      {"password wrong",
       nullptr,
       {"recompile", "--password-env", "MLXKIT_PW", "prog.EXE"},
       Line("パスワードが違います(prog.EXE)"),
       {{"MLXKIT_PW", "Secret"}}},
      {"password wrong by its newline",
       nullptr,
       {"recompile", "--password-env", "MLXKIT_PW", "prog.EXE"},
       Line("パスワードが違います(prog.EXE)"),
       {{"MLXKIT_PW", "secret\n"}}},
      {"output is a directory",
       [](auto& d) {
         Put(d, "p2.EXE", Expected(kScript, "", 1));
         fs::create_directory(d / "p2.MXS");
       },
       {"recompile", "p2.EXE"},
       Line("ファイルのオープンができません(p2.MXS): " + OnSystem(kIsADirectory))},
      {"same name",
       [](auto& d) { Put(d, "a.MXS", Expected(kScript, "", 1)); },
       {"recompile", "a.MXS"},
       Line("作成元と作成先が同じファイル名のため処理を行なえません.")},
      {"body cut short and forced, an older output kept",
       [](auto& d) {
         std::string p = Expected(AsString(SampleScript(40000)), "", 1);
         p.erase(p.size() - 64 - 2000, 2000);
         Put(d, "cut.EXE", p);
         Put(d, "cut.MXS", "an older script");
       },
       {"recompile", "--force", "cut.EXE"},
       Line("ファイルの読み込みができません(cut.EXE)")},
      {"body cut short",
       [](auto& d) {
         std::string p = Expected(AsString(SampleScript(40000)), "", 1);
         p.erase(p.size() - 64 - 2000, 2000);
         Put(d, "cut.EXE", p);
       },
       {"recompile", "cut.EXE"},
       Line("cut.EXE is damaged: its trailer says the script is 40000 bytes at offset " +
            std::to_string(kFixture32Size) + ", ending at " +
            std::to_string(kFixture32Size + 40000) + ", but the trailer starts at " +
            std::to_string(kFixture32Size + 38000) + "; --force recompiles what the trailer says")},
      {"body offset 0",
       [](auto& d) { Put(d, "zero.EXE", WithTrailerField(Expected(kScript, "", 1), 2, 0)); },
       {"recompile", "zero.EXE"},
       Line("zero.EXE is damaged: its trailer says the script is " +
            std::to_string(kScript.size()) + " bytes at offset 0, ending at " +
            std::to_string(kScript.size()) + ", but the trailer starts at " +
            std::to_string(kFixture32Size + kScript.size()) +
            "; --force recompiles what the trailer says")},
      {"body one byte short",
       [](auto& d) {
         Put(d, "short.EXE",
             WithTrailerField(Expected(kScript, "", 1), 6,
                              static_cast<uint32_t>(kScript.size() - 1)));
       },
       {"recompile", "short.EXE"},
       Line("short.EXE is damaged: its trailer says the script is " +
            std::to_string(kScript.size() - 1) + " bytes at offset " +
            std::to_string(kFixture32Size) + ", ending at " +
            std::to_string(kFixture32Size + kScript.size() - 1) + ", but the trailer starts at " +
            std::to_string(kFixture32Size + kScript.size()) +
            "; --force recompiles what the trailer says")},
      {"-o names the password file",
       [](auto& d) { Put(d, "pw.txt", "secret\n"); },
       {"recompile", "--password-file", "pw.txt", "-o", "pw.txt", "prog.EXE"},
       Line("作成元と作成先が同じファイル名のため処理を行なえません.")},
      {"password file of a line break alone",
       [](auto& d) { Put(d, "pw.txt", "\n"); },
       {"recompile", "--password-file", "pw.txt", "prog.EXE"},
       Line("the password file pw.txt holds no password (it is empty, or a line break alone); "
            "to go without a password, leave out --password-file")},
  });
}

// --force recompiles a damaged program as mlxkit32.exe does: what its
// trailer says, however little that is the script.
TEST(Cli, ForceRecompilesWhatTheTrailerSays) {
  const std::string program = Expected(kScript, "", 1);
  const struct {
    const char* what;
    std::string file;
    std::string script;
  } rows[] = {
      {"body offset 0: the head of the file", WithTrailerField(program, 2, 0),
       program.substr(0, kScript.size())},
      {"body one byte short: the script less its last byte",
       WithTrailerField(program, 6, static_cast<uint32_t>(kScript.size() - 1)),
       kScript.substr(0, kScript.size() - 1)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "x.EXE", row.file);
    const ProcessResult r = Mlxkit(dir, {"recompile", "--force", "x.EXE"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, Line("リコンパイル完了(x.MXS)"));
    EXPECT_EQ(ReadBytes(dir / "x.MXS"), row.script);
  }
}

// Names that one system takes for one file or for a device and the other
// for a file of its own: Windows folds the case of names and keeps NUL,
// AUX, COM1 and the like for its devices in every folder and with any
// extension; Linux writes each as a file.
TEST(Cli, NamesThatAreOneFileOrADeviceOnlyOnWindows) {
  const std::string same = Line("作成元と作成先が同じファイル名のため処理を行なえません.");
  const auto device = [](const std::string& path, const char* name) {
    return Line(path + ": the name stands for the device " + name +
                " on Windows, whatever its folder and extension; choose another name");
  };
  const std::string program = Expected(kScript, "", 1);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;   // written with kScript, or the program for recompile
    std::string output;  // the file Linux writes
    std::string windows_err;
  } rows[] = {
      {"-o in another case", {"compile", "-o", "tool.mxs", "Tool.mxs"}, "Tool.mxs", "tool.mxs", same},
      {"derived name in another case", {"compile", "build.exe"}, "build.exe", "build.EXE", same},
      {"recompile's derived name in another case", {"recompile", "a.mxs"}, "a.mxs", "a.MXS", same},
      {"NUL with an extension", {"compile", "-o", "dist/nul.exe", "hello.mxs"}, "hello.mxs",
       "dist/nul.exe", device("dist/nul.exe", "NUL")},
      {"AUX in another case", {"compile", "-o", "dist/Aux.exe", "hello.mxs"}, "hello.mxs",
       "dist/Aux.exe", device("dist/Aux.exe", "AUX")},
      {"CON with two extensions", {"compile", "-o", "dist/con.tool.exe", "hello.mxs"}, "hello.mxs",
       "dist/con.tool.exe", device("dist/con.tool.exe", "CON")},
      {"COM1 with a blank before the extension", {"compile", "-o", "dist/com1 .exe", "hello.mxs"},
       "hello.mxs", "dist/com1 .exe", device("dist/com1 .exe", "COM1")},
      {"LPT with a superscript digit", {"compile", "-o", "dist/lpt\xC2\xB9.exe", "hello.mxs"},
       "hello.mxs", "dist/lpt\xC2\xB9.exe", device("dist/lpt\xC2\xB9.exe", "LPT\xC2\xB9")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    const bool compile = row.args[0] == "compile";
    WriteBytes(dir / row.input, compile ? kScript : program);
    fs::create_directory(dir / "dist");
    const ProcessResult r = Mlxkit(dir, row.args);
    if (TestingWindows()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, row.windows_err);
      EXPECT_EQ(Snapshot(dir).size(), 2u) << "the input and the folder, nothing written";
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, Line((compile ? "コンパイル完了(" : "リコンパイル完了(") + row.output + ")"));
      EXPECT_TRUE(ReadBytes(dir / row.output) == (compile ? program : kScript));
      EXPECT_TRUE(ReadBytes(dir / row.input) == (compile ? kScript : program));
    }
  }
}

// One length check for every command: a path longer than the system's calls
// take (in bytes: here of three-byte characters) is refused with its length,
// before anything is opened.
TEST(Cli, EveryCommandRefusesAPathLongerThanTheSystemTakes) {
  const size_t longest = OnSystem<size_t>(PATH_MAX - 1, 32766);
  std::string path;
  while (path.size() <= longest) path += "\xE3\x81\x82";  // あ
  const std::string err = Line(path + ": the path is " + std::to_string(path.size()) +
                               " bytes long; this system takes paths of up to " +
                               std::to_string(longest) + " bytes");
  for (const char* command : {"compile", "recompile", "inspect", "seal"}) {
    SCOPED_TRACE(command);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    const ProcessResult r = Mlxkit(dir, {command, path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, err);
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(Snapshot(dir).empty());
  }
}

// Names and values from outside are escaped in every message as inspect
// escapes them: a line break or a terminal sequence in them cannot forge a
// line or drive the terminal.
TEST(Cli, MessagesEscapeWhatTheyQuote) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    const char* posix_only = nullptr;
  } rows[] = {
      {"an option", {"compile", "--\x1b]0;title\x07", "hello.mxs"}, 2,
       Line("unknown option '--\\x1b]0;title\\x07' for compile") + "Try 'mlxkit --help'.\n"},
      {"a variable's name",
       {"compile", "--password-env", "PW\nmlxkit: コンパイル完了(x.EXE)", "hello.mxs"}, 1,
       Line("environment variable PW\\nmlxkit: コンパイル完了(x.EXE) is not set")},
      {"a file name",
       {"compile", "a\x1b[2J\nmlxkit: コンパイル完了(b).mxs"}, 0,
       Line("コンパイル完了(a\\x1b[2J\\nmlxkit: コンパイル完了(b).EXE)"),
       "a line break and ESC are no characters of a Windows file name"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (TestingWindows() && row.posix_only != nullptr) continue;
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "hello.mxs", kScript);
    WriteBytes(dir / "a\x1b[2J\nmlxkit: コンパイル完了(b).mxs", kScript);
    const ProcessResult r = Mlxkit(dir, row.args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.err);
  }
}

// An output that names standard output, or the file standard output is
// open on, is written into that stream where it stands: what was in the
// file stays, and what the shell writes after lands behind it, in the same
// file (a replaced file would have lost the first and hidden the second).
TEST(Cli, OutputNamingStandardOutputIsWrittenWhereItStands) {
  const std::string program = Expected(kScript, "", 1);
  {
    // On both systems: the output named by the file that the shell has
    // standard output append to.
    const fs::path dir = FreshDir(ScratchDir(), "log");
    WriteBytes(dir / "hello.mxs", kScript);
    WriteBytes(dir / "build.log", "earlier\n");
    const ProcessResult r =
        RunUnderTestAppendingTo(dir, {"compile", "-o", "build.log", "hello.mxs"}, "build.log");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, Line("コンパイル完了(build.log)"));
    EXPECT_TRUE(ReadBytes(dir / "build.log") == "earlier\n" + program) << "the log's bytes differ";
    EXPECT_EQ(Snapshot(dir).size(), 2u) << "no temporary file, no other file";
  }
  if (TestingWindows()) return;  // /dev/stdout and /proc/self/fd are names of Linux
  const struct {
    const char* what;
    const char* output;
    const char* redirect;
  } rows[] = {
      {"/dev/stdout appending", "/dev/stdout", ">>"},
      {"/dev/fd/1 appending", "/dev/fd/1", ">>"},
      {"/proc/self/fd/1 appending", "/proc/self/fd/1", ">>"},
      {"the log's own name", "build.log", ">>"},
      {"/dev/stdout in a group after other output", "/dev/stdout", ">"},
      {"/dev/fd/3, another open stream", "/dev/fd/3", "3>>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "hello.mxs", kScript);
    WriteBytes(dir / "build.log", "earlier\n");
    const std::string command = std::string("{ printf 'head\\n'; '") + MLXKIT_FIXTURE +
                                "' compile -o " + row.output + " hello.mxs; printf 'tail\\n'; } " +
                                row.redirect + " build.log";
    const ProcessResult r = RunCommand({.program = "/bin/sh", .args = {"-c", command}, .cwd = dir});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, Line("コンパイル完了(" + std::string(row.output) + ")"));
    const bool appended = std::string(row.redirect).ends_with(">>");
    const bool stream3 = std::string(row.redirect) == "3>>";
    // With 3>> the group's printf goes to the test's file, not to the log.
    const std::string expected = stream3 ? "earlier\n" + program
                                 : (appended ? "earlier\n" : "") + std::string("head\n") + program +
                                       "tail\n";
    EXPECT_TRUE(ReadBytes(dir / "build.log") == expected) << "the log's bytes differ";
    EXPECT_EQ(Snapshot(dir).size(), 2u) << "no temporary file, no other file";
  }
}

struct FolderRow {
  std::string name;
  const char* posix_only = nullptr;  // why Windows has no such folder
  std::string shown = name;          // as messages show it: bytes that are no UTF-8 escaped
};

// Folders whose names are UTF-8 with dots, each ending in another shape of
// trail byte, and folders holding '\' and ':': compiled with the derived
// name into the same folder, and recompiled from there.
TEST(Cli, CompilesAndRecompilesInFoldersOfAnyBytes) {
  const FolderRow folders[] = {
      {"2024.設定"},            // ends in 0x9A, a code page 932 lead byte
      {"v1.資"},                // 0x87
      {"データ"},               // 0xBF
      {"表"},                   // 0xA8
      {"a.b"},
      {"x.d\xE3\x81\x81"},      // ぁ: 0x81
      {"u.\xC2\x80", nullptr, "u.\\xc2\\x80"},  // U+0080, a C1 control: escaped
      {"k.\xEF\xBD\xBF"},        // ｿ: lead 0xEF, ends in 0xBF
      {"s.\x95\x5C", "bytes that are not UTF-8 name no file of a system of UTF-16 names",
       "s.\\x95\\"},
      {"w.x:y\\z", "'\\' and ':' are separators in a Windows path, never in a name"},
  };
  for (const auto& [folder, posix_only, shown] : folders) {
    SCOPED_TRACE(folder);
    if (TestingWindows() && posix_only != nullptr) continue;
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / folder / "tool.v2.mxs", kScript);
    const ProcessResult compiled = Mlxkit(dir, {"compile", folder + "/tool.v2.mxs"});
    EXPECT_EQ(compiled.status, 0);
    EXPECT_EQ(compiled.err, Line("コンパイル完了(" + shown + "/tool.EXE)"));
    EXPECT_EQ(ReadBytes(dir / folder / "tool.EXE"), Expected(kScript, "", 1));

    const ProcessResult recompiled = Mlxkit(dir, {"recompile", folder + "/tool.EXE"});
    EXPECT_EQ(recompiled.status, 0);
    EXPECT_EQ(recompiled.err, Line("リコンパイル完了(" + shown + "/tool.MXS)"));
    EXPECT_EQ(ReadBytes(dir / folder / "tool.MXS"), kScript);
    EXPECT_EQ(Snapshot(dir).size(), 4u) << "the folder and its three files, nothing else";
  }
}

// A script of 4 GiB does not fit the format's 32-bit body length: refused
// before an output is created, an existing one kept. The script is a sparse
// file, so nothing of that size is ever written or read.
TEST(Cli, ScriptOf4GiBIsRefusedUpFront) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteBytes(dir / "huge.mxs", "");
  fs::resize_file(dir / "huge.mxs", 0x100000000ull);
  WriteBytes(dir / "huge.EXE", "an older program");
  const ProcessResult r = Mlxkit(dir, {"compile", "huge.mxs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Line("huge.mxs: the script is 4294967296 bytes long; a compiled program "
                        "holds at most 4294967295 bytes (4 GiB - 1)"));
  EXPECT_EQ(ReadBytes(dir / "huge.EXE"), "an older program");
  EXPECT_EQ(fs::file_size(dir / "huge.mxs"), 0x100000000ull);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2)
      << "no temporary file";
  fs::remove(dir / "huge.mxs");
}

// An absolute path of 4,000 bytes in nested folders (each name within the
// system's 255) is compiled and recompiled for real; under Wine, a path that
// is 4,000 bytes long as Wine opens it, through its prefix, wherever the
// build tree lies (the path the Windows program is given is shorter by the
// prefix's part).
TEST(Cli, CompilesAndRecompilesAtAPathOf4000Bytes) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  const size_t length = 4000 - (PATH_MAX - 1 - LongestReachablePath());
  std::string folders = dir.string() + "/";
  constexpr size_t kName = 12;  // "tool.v1.mxs" and the '/' before it
  ASSERT_LT(folders.size() + kName + 260, length)
      << "the build tree lies too deep for a path longer than 260 bytes under Wine";
  while (folders.size() + 250 + kName < length) folders += std::string(249, 'f') + ".d/";
  folders += std::string(length - folders.size() - kName, 'g') + "/";
  const std::string input = folders + "tool.v1.mxs";
  ASSERT_EQ(input.size(), length);
  const std::string script = AsString(SampleScript(50000));
  fs::create_directories(folders);
  WriteBytes(input, script);

  // The Windows program is given the same path as Z:\...: 4,002 characters.
  const std::string given = PathArgument(folders);
  const ProcessResult compiled =
      Mlxkit(dir, {"compile", "--password-env", "PW", given + "tool.v1.mxs"}, {{"PW", "pw"}});
  EXPECT_EQ(compiled.status, 0);
  EXPECT_EQ(compiled.err, Line("コンパイル完了(" + given + "tool.EXE)"));
  EXPECT_EQ(ReadBytes(folders + "tool.EXE"), Expected(script, "pw", 1));

  const ProcessResult recompiled =
      Mlxkit(dir, {"recompile", "--password-env", "PW", given + "tool.EXE"}, {{"PW", "pw"}});
  EXPECT_EQ(recompiled.status, 0);
  EXPECT_EQ(recompiled.err, Line("リコンパイル完了(" + given + "tool.MXS)"));
  EXPECT_EQ(ReadBytes(folders + "tool.MXS"), script);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folders)) {
    files += 1;
    static_cast<void>(entry);
  }
  EXPECT_EQ(files, 3u) << "no temporary file left beside them";
}

struct WriteErrorRow {
  const char* what;
  std::vector<std::string> args;
  size_t limit;  // bytes a file may grow to
  std::string err;
};

// A disk that fills up: the message names the output and the part that
// failed, the existing output stays, and no temporary file is left. The
// script spans several of the blocks in which mlxkit writes, so a failure
// can come in a full block or in the last one. The limit is the process's
// RLIMIT_FSIZE, which holds under Wine too: a write there stops short at the
// limit and the next one fails.
TEST(Cli, WriteErrorsKeepTheExistingOutput) {
  constexpr size_t kBlock = kit::PosixHost::kWriteBlock;
  constexpr size_t kSize = 2 * kBlock + kBlock / 2;
  const std::string script = AsString(SampleScript(kSize));
  const std::vector<std::string> compile{"compile", "hello.mxs"};
  const std::vector<std::string> recompile{"recompile", "--password-env", "MLXKIT_PW", "prog.EXE"};
  const WriteErrorRow rows[] = {
      {"in the template", compile, 1000,
       Line("書き込みエラー(1)(hello.EXE): " + OnSystem(kFileTooLarge))},
      {"in a full block of the body", compile, kBlock + kBlock / 2,
       Line("書き込みエラー(2)(hello.EXE): " + OnSystem(kFileTooLarge))},
      {"in the last block of the body", compile, kFixture32Size + kSize - 10,
       Line("書き込みエラー(2)(hello.EXE): " + OnSystem(kFileTooLarge))},
      {"in the trailer", compile, kFixture32Size + kSize + 10,
       Line("書き込みエラー(3)(hello.EXE): " + OnSystem(kFileTooLarge))},
      {"in a full block of the script", recompile, kBlock + kBlock / 2,
       Line("書き込みエラー(2)(prog.MXS): " + OnSystem(kFileTooLarge))},
      {"in the last block of the script", recompile, kSize - 10,
       Line("書き込みエラー(2)(prog.MXS): " + OnSystem(kFileTooLarge))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "hello.mxs", script);
    WriteBytes(dir / "hello.EXE", "an older program");
    WriteBytes(dir / "prog.EXE", Expected(script, "secret", 1));
    WriteBytes(dir / "prog.MXS", "an older script");
    const auto before = Snapshot(dir);
    const ProcessResult r = Mlxkit(dir, row.args, {{"MLXKIT_PW", "secret"}}, row.limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(Snapshot(dir), before);
  }
}

struct InspectRow {
  const char* what;
  std::string file;
  int status;
  std::vector<std::string> lines;  // each must be in the report
};

TEST(Cli, InspectGoodTruncatedAndTamperedFiles) {
  const std::string good32 = Expected(kScript, "secret", 1);
  const std::string good16 = Expected(kScript, "", 0);
  std::string longer = good32;
  longer[longer.size() - 64 + 6] += 1;  // body length
  std::string flag2 = good16;
  flag2[flag2.size() - 64 + 14] = 2;
  const std::string body = std::to_string(kScript.size());
  const InspectRow rows[] = {
      {"32-bit with password",
       good32,
       0,
       {"template: 5010 (mlxstb32.exe, 28672 bytes)", "body offset: 28672", "body length: " + body,
        "protected: yes", "scrambled: yes", "consistent: yes"}},
      {"16-bit without password",
       good16,
       0,
       {"template: 5000 (MLXSTB.EXE, 37376 bytes)", "body offset: 37376", "protected: no",
        "scrambled: no", "consistent: yes"}},
      {"cut at the end",
       good32.substr(0, good32.size() - 1),
       1,
       {"trailer: none (the last five bytes are not \"MXHDR\")", "consistent: no"}},
      {"cut in the body",
       good32.substr(0, 28672) + good32.substr(28673),
       1,
       {"trailer: found", "consistent: no"}},
      {"body length tampered",
       longer,
       1,
       {"body length: " + std::to_string(kScript.size() + 1), "consistent: no"}},
      {"scrambling flag tampered",
       flag2,
       0,
       {"version check: refused (a version byte or the scrambling flag above 1, or byte 50 not 0)",
        "consistent: yes"}},
      {"a plain file",
       "plain text\n",
       1,
       {"template: none of the built templates", "consistent: no"}},
      {"an empty file", "", 1, {"size: 0 bytes", "consistent: no"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "x.EXE", row.file);
    const ProcessResult r = Mlxkit(dir, {"inspect", "x.EXE"});
    EXPECT_EQ(r.status, row.status);
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_EQ(r.out.rfind("file: x.EXE\nsize: " + std::to_string(row.file.size()) + " bytes\n", 0),
              0u)
        << r.out;
    for (const auto& line : row.lines) {
      EXPECT_NE(r.out.find("\n" + line), std::string::npos) << "missing: " << line << "\n" << r.out;
    }
  }
  const fs::path dir = FreshDir(ScratchDir(), "missing");
  const ProcessResult r = Mlxkit(dir, {"inspect", "none.EXE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Line("ファイルのオープンができません(none.EXE): " + OnSystem(kNoSuchFile)));
  EXPECT_TRUE(r.out.empty());
}

TEST(Cli, UsageErrorsExitWithTwoAndTouchNothing) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"make", "hello.mxs"},
      {"compile"},
      {"compile", "hello.mxs", "secret"},  // a password is never an argument
      {"compile", "--password", "secret", "hello.mxs"},
      {"recompile", "--16", "hello.EXE"},
      {"compile", "-o", "x.EXE", "-o", "y.EXE", "hello.mxs"},
      {"compile", "--password-file", "pw.txt", "--password-env", "PW", "hello.mxs"},
      {"inspect", "hello.EXE", "prog.EXE"},
  };
  for (const auto& args : rows) {
    std::string trace;
    for (const auto& a : args) trace += " " + a;
    SCOPED_TRACE(trace);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    CommonFiles(dir);
    const auto before = Snapshot(dir);
    const ProcessResult r = Mlxkit(dir, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("mlxkit: ", 0), 0u) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nTry 'mlxkit --help'.\n")) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST(Cli, HelpAndVersion) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  for (const char* help : {"--help", "-h"}) {
    const ProcessResult r = Mlxkit(dir, {help});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: mlxkit compile [--16|--32]", 0), 0u) << r.out;
    EXPECT_TRUE(r.err.empty());
  }
  const ProcessResult r = Mlxkit(dir, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "mlxkit " MLX_VERSION
                   "\n"
                   "template 5010 (32-bit, mlxstb32.exe): 28672 bytes\n"
                   "template 5000 (16-bit, MLXSTB.EXE): 37376 bytes\n");
}

// Each file below `dir` by name: its size and a digest of its bytes, read a
// block at a time. The test binary also measures its children's peak memory
// (MemoryBound), which starts from this process's own high-water mark, so a
// large file is never held here whole.
std::map<std::string, std::string> Fingerprints(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::vector<char> block(1 << 16);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).string();
    if (!entry.is_regular_file()) {
      files[name] = "<not a file>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    uint64_t digest = 14695981039346656037ull;  // FNV-1a
    uint64_t size = 0;
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
      const auto count = static_cast<size_t>(in.gcount());
      for (size_t i = 0; i < count; ++i) {
        digest = (digest ^ static_cast<uint8_t>(block[i])) * 1099511628211ull;
      }
      size += count;
    }
    files[name] = std::to_string(size) + " bytes, digest " + std::to_string(digest);
  }
  return files;
}

// Ctrl+C in the middle of a large compile (SIGINT natively): the run is held
// by its program (the held fixture) once the template is in the temporary
// file, the test sees that file beside the old output, then interrupts; the
// old output stays and nothing else is left. No timing is involved.
// (Ctrl+Break cannot be driven under Wine 8, whose console passes on Ctrl+C
// only: console_interrupt.cpp.)
TEST(Cli, CtrlCMidCompileKeepsTheOldOutputAndLeavesNoTemporaryFile) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  {
    const std::string block = AsString(SampleScript(1 << 20));
    std::ofstream script(dir / "hello.mxs", std::ios::binary);
    for (int i = 0; i < 8; ++i) {
      script.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  WriteBytes(dir / "hello.EXE", "an older program");
  const std::string template_bytes = std::to_string(kFixture32Size) + " bytes, digest ";
  const auto before = Fingerprints(dir);
  std::map<std::string, std::string> mid_run;
  const InterruptedRun run =
      RunInterruptedUnderTest(dir, {"compile", "hello.mxs"}, [&] { mid_run = Fingerprints(dir); });
  ASSERT_TRUE(run.held) << "the compile ended before its hold point: " << run.err;
  // Mid-way: a temporary file holding the template beside the old output,
  // unless the system keeps it unnamed until it is complete (Linux's
  // O_TMPFILE, where the file system of the scratch folder gives it).
  size_t temporary_files = 0;
  for (const auto& [name, file] : mid_run) {
    if (before.count(name) == 0) {
      temporary_files += 1;
      EXPECT_EQ(file.rfind(template_bytes, 0), 0u) << "the temporary file " << name << ": " << file;
    } else {
      EXPECT_EQ(file, before.at(name)) << name << " changed before the end";
    }
  }
  EXPECT_EQ(temporary_files, OnSystem<size_t>(ScratchGivesUnnamedFiles() ? 0 : 1, 1));
  if (TestingWindows()) {
    EXPECT_EQ(run.exit_status, 0xC000013A) << "STATUS_CONTROL_C_EXIT, as Windows' own handler";
  } else {
    EXPECT_EQ(run.signal, SIGINT) << "exit status " << run.exit_status;
  }
  EXPECT_EQ(run.err, "") << "an interrupted run says nothing";
  EXPECT_EQ(Fingerprints(dir), before) << "the old output stays, nothing else is left";
}

// inspect --json of the Windows program is the native program's report of
// the same file, apart from the path: the same fields, values and order.
TEST(Cli, InspectJsonOfTheWindowsProgramIsTheNativeReport) {
  if (!TestingWindows()) GTEST_SKIP() << "compares the Windows program with this one";
  const std::string files[] = {
      Expected(kScript, "secret", 1),
      Expected(AsString(SampleScript(50000)), "", 0),
      Expected(kScript, "", 1).substr(0, 30000),
      "plain text\n",
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.size());
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "x.EXE", file);
    const ProcessResult windows = Mlxkit(dir, {"inspect", "--json", PathArgument(dir / "x.EXE")});
    const ProcessResult native =
        RunCommand({.program = MLXKIT_FIXTURE, .args = {"inspect", "--json", "x.EXE"}, .cwd = dir});
    EXPECT_EQ(windows.status, native.status);
    EXPECT_EQ(windows.err, native.err);
    ASSERT_TRUE(nlohmann::json::accept(windows.out)) << windows.out;
    nlohmann::ordered_json got = nlohmann::ordered_json::parse(windows.out);
    nlohmann::ordered_json want = nlohmann::ordered_json::parse(native.out);
    EXPECT_EQ(got["file"], PathArgument(dir / "x.EXE"));
    EXPECT_EQ(want["file"], "x.EXE");
    got["file"] = want["file"];
    EXPECT_EQ(got.dump(1), want.dump(1));
    EXPECT_EQ(windows.out.ends_with("\n"), native.out.ends_with("\n"));
  }
}

struct RealRow {
  const char* option;
  uint32_t choice;
  const char* file;
  const char* label;
};

// The real mlxkit (and mlxkit.exe) carries both of the cross build's
// launchers (every build makes them): --version names each with its size,
// and compile uses it byte for byte.
TEST(RealMlxkit, CarriesTheCrossBuildsTemplates) {
  const RealRow rows[] = {{"--32", 1, "mlxstb32.exe", "32-bit"},
                          {"--16", 0, "MLXSTB.EXE", "16-bit"}};
  const fs::path version_dir = FreshDir(ScratchDir(), "version");
  const ProcessResult version = RunUnderTest(version_dir, {"--version"}, {}, {}, Build::kReal);
  ASSERT_EQ(version.status, 0) << version.err;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    const fs::path launcher = fs::path(MLX_CROSS_BIN) / row.file;
    ASSERT_TRUE(fs::is_regular_file(launcher)) << launcher;
    const uint16_t id = row.choice == 1 ? kTemplate32ResourceId : kTemplate16ResourceId;
    EXPECT_NE(version.out.find("\ntemplate " + std::to_string(id) + " (" + row.label + ", " +
                               row.file + "): " + std::to_string(fs::file_size(launcher)) +
                               " bytes\n"),
              std::string::npos)
        << version.out;

    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "hello.mxs", kScript);
    WriteBytes(dir / "pw", "secret\n");
    const ProcessResult r = RunUnderTest(
        dir, {"compile", row.option, "--password-file", "pw", "hello.mxs"}, {}, {}, Build::kReal);
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes tmpl = AsBytes(ReadBytes(launcher));
    EXPECT_TRUE(ReadBytes(dir / "hello.EXE") ==
                AsString(ReferenceProgram(tmpl, AsBytes(kScript), Settings("secret", row.choice))))
        << "not the cross build's " << row.file;
  }
}

}  // namespace
}  // namespace mlx::test
