// mlxkit.exe under Wine: what only its Windows host does. Folders named with
// Korean and emoji characters and paths longer than MAX_PATH are read and
// written, a password from the environment is taken in the ANSI code page
// (932 on the bench) or refused when it has no form there, a password file
// may be a named pipe, a read-only output is kept, text sent to a pipe is
// UTF-8, and user32 is not imported (loaded at first use). Every program it
// writes is compared byte for byte with what mlxkit (Linux) writes for the
// same script and password, and each of its inspect --json reports with
// Linux's. Ctrl+C in the middle of a compile is a row of the command table
// that both programs run (cli_test.cpp).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"
#include "mlxkit/command/message_lines.h"
#include "operation_fixtures.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using mlx::test::ProcessResult;
using mlx::test::ReadBytes;
using mlx::test::WriteBytes;

// The bench's Wine settings (its prefix, code page 932, headless) and `extra`.
std::vector<std::pair<std::string, std::string>> WineEnv(
    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::vector<std::pair<std::string, std::string>> env;
  for (const std::string& entry : winetest::WineEnvironment()) {
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string MlxkitExe() { return (winetest::CrossBin() / "mlxkit.exe").string(); }

// mlxkit.exe with `args` (UTF-8; Wine hands them over as UTF-16) in `cwd`,
// its output and errors into files.
ProcessResult RunExe(const fs::path& cwd, std::vector<std::string> args,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
  args.insert(args.begin(), MlxkitExe());
  return mlx::test::RunCommand({.program = MLX_WINE, .args = args, .cwd = cwd, .env = WineEnv(env)});
}

// The same with its standard output going into a pipe (to cat), errors to a file.
ProcessResult RunExeIntoPipe(const fs::path& cwd, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "\"$0\" \"$@\" | cat", MLX_WINE, MlxkitExe()});
  return mlx::test::RunCommand({.program = "/bin/sh", .args = args, .cwd = cwd, .env = WineEnv()});
}

ProcessResult RunLinux(const fs::path& cwd, const std::vector<std::string>& args) {
  return mlx::test::RunCommand({.program = MLXKIT_REAL, .args = args, .cwd = cwd});
}

std::string Line(mlx::Message message, const std::string& path) {
  return std::string("mlxkit: ") + mlx::kit::MessageUtf8(message) + "(" + path + ")\n";
}

// Three folders of 100 characters: with the scratch folder in front, the
// files below them have paths of more than 300 characters.
std::string LongFolder() {
  return std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c');
}

enum class Password { kNone, kFile, kEnvironment };

struct RoundTrip {
  const char* name;
  std::string launcher;     // "--16" or "--32" (also the default)
  std::string folder;       // below the case's folder, '/' between names
  std::string stem;         // the script is <stem>.mxs
  size_t script_size;
  Password password;
  std::string typed;        // the password as the environment holds it (UTF-8)
  std::string cp932;        // its bytes in code page 932: what Linux's mlxkit is given
};

// 表 has the trail byte 0x5C; the blank must survive too.
const std::string kTyped = "表ア x";
const std::string kTypedCp932 = "\x95\x5C\x83\x41 x";

const RoundTrip kRoundTrips[] = {
    {"plain", "--32", "plain", "hello", 200, Password::kNone, "", ""},
    {"plain_16", "--16", "plain", "hello", 200, Password::kFile, "", kTypedCp932},
    {"korean_emoji", "--32", "한국어😀フォルダ", "스크립트😀", 5000, Password::kFile, "", kTypedCp932},
    {"long_path", "--32", LongFolder(), "long", 5000, Password::kEnvironment, kTyped, kTypedCp932},
    // Over several read-ahead and write-behind blocks, names long and Korean.
    {"large_korean_long", "--32", LongFolder() + "/한국어😀", "큰", 600000, Password::kEnvironment,
     kTyped, kTypedCp932},
};

// Texts of this program's own causes only (CauseText's negative codes).
const mlx::kit::ErrorTexts& NoSystemTexts() {
  struct None final : mlx::kit::ErrorTexts {
    std::string SystemErrorText(int code) const override { return "system error " + std::to_string(code); }
  };
  static const None none;
  return none;
}

// The files below `dir` (the folders left out), sorted; none is read.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_directory()) names.push_back(entry.path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

nlohmann::json ReportWithoutPath(const std::string& text) {
  nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
  if (report.is_object()) report.erase("file");
  return report;
}

TEST(WindowsHostWine, CompileRecompileInspectMatchLinux) {
  for (const RoundTrip& row : kRoundTrips) {
    SCOPED_TRACE(row.name);
    const fs::path dir = mlx::test::FreshDir(winetest::ScratchDir(), row.name);
    const fs::path folder = dir / row.folder;
    fs::create_directories(folder);
    const mlx::test::Bytes sample = mlx::test::SampleScript(row.script_size, 5);
    const std::string script(sample.begin(), sample.end());
    const std::string script_path = row.folder + "/" + row.stem + ".mxs";
    const std::string program_path = row.folder + "/" + row.stem + ".EXE";
    const std::string back_path = row.folder + "/back.mxs";
    WriteBytes(dir / script_path, script);

    std::vector<std::string> password;
    std::vector<std::pair<std::string, std::string>> env;
    if (row.password == Password::kFile) {
      WriteBytes(dir / "pw.bin", row.cp932 + "\r\n");
      password = {"--password-file", "pw.bin"};
    } else if (row.password == Password::kEnvironment) {
      env = {{"MLX_TEST_PASSWORD", row.typed}};
      password = {"--password-env", "MLX_TEST_PASSWORD"};
    }

    // Linux's mlxkit, the same script and the password's CP932 bytes.
    const fs::path linux_dir = mlx::test::FreshDir(winetest::ScratchDir(), std::string(row.name) + "_linux");
    WriteBytes(linux_dir / "s.mxs", script);
    std::vector<std::string> linux_args{"compile", row.launcher};
    if (row.password != Password::kNone) {
      WriteBytes(linux_dir / "pw.bin", row.cp932);
      linux_args.insert(linux_args.end(), {"--password-file", "pw.bin"});
    }
    linux_args.push_back("s.mxs");
    const ProcessResult linux_compile = RunLinux(linux_dir, linux_args);
    ASSERT_EQ(linux_compile.status, 0) << linux_compile.err;
    const std::string want = ReadBytes(linux_dir / "s.EXE");

    std::vector<std::string> args{"compile", row.launcher};
    args.insert(args.end(), password.begin(), password.end());
    args.push_back(script_path);
    const ProcessResult compiled = RunExe(dir, args, env);
    EXPECT_EQ(compiled.status, 0);
    EXPECT_EQ(compiled.out, "");
    EXPECT_EQ(compiled.err, Line(mlx::Message::kCompileDone, program_path));
    EXPECT_TRUE(winetest::SameBytes(want, ReadBytes(dir / program_path)));

    args = {"recompile"};
    args.insert(args.end(), password.begin(), password.end());
    args.insert(args.end(), {"-o", back_path, program_path});
    const ProcessResult recompiled = RunExe(dir, args, env);
    EXPECT_EQ(recompiled.status, 0);
    EXPECT_EQ(recompiled.err, Line(mlx::Message::kRecompileDone, back_path));
    EXPECT_TRUE(winetest::SameBytes(script, ReadBytes(dir / back_path)));

    // The report goes into a pipe as UTF-8; the path is the one given.
    const ProcessResult report = RunExeIntoPipe(dir, {"inspect", "--json", program_path});
    EXPECT_EQ(report.status, 0) << report.err;
    const nlohmann::json got = nlohmann::json::parse(report.out, nullptr, false);
    ASSERT_TRUE(got.is_object()) << report.out;
    EXPECT_EQ(got.value("file", ""), program_path);
    const ProcessResult linux_report = RunLinux(linux_dir, {"inspect", "--json", "s.EXE"});
    EXPECT_EQ(ReportWithoutPath(report.out), ReportWithoutPath(linux_report.out));

    // Nothing else was left in the folder: no temporary file.
    std::vector<std::string> expected{script_path, program_path, back_path};
    if (row.password == Password::kFile) expected.push_back("pw.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir), expected);
  }
}

// What stands where the output goes before the run.
enum class Existing { kNothing, kReadOnlyProgram, kFolder };

struct Refusal {
  const char* name;
  std::string typed;       // the password in the environment; empty: none asked for
  Existing existing;       // at hello.EXE
  std::vector<std::string> options;  // before the script's name
  std::string message;     // the whole of standard error, or its start when `cause_follows`
  bool cause_follows;      // the system's reason follows the message
};

const std::string kNotExpressible =
    "mlxkit: environment variable MLX_TEST_PASSWORD holds a character that the system's ANSI "
    "code page cannot express, so no password typed into mlxkit32.exe could match it\n";
const std::string kCannotCreate =
    std::string("mlxkit: ") + mlx::kit::MessageUtf8(mlx::Message::kCannotCreate) + "(hello.EXE): ";

const Refusal kRefusals[] = {
    {"korean_password", "비밀", Existing::kNothing, {}, kNotExpressible, false},
    {"emoji_password", "pass😀", Existing::kNothing, {}, kNotExpressible, false},
    // Windows refuses to replace a read-only file; the old one stays.
    {"read_only_output", "", Existing::kReadOnlyProgram, {}, kCannotCreate, true},
    {"folder_output", "", Existing::kFolder, {},
     kCannotCreate + mlx::kit::CauseText(mlx::kit::kCauseDirectory, NoSystemTexts()) + "\n", false},
    // The script itself, named otherwise: found to be the same file by its
    // volume and file index, not by its name.
    {"script_as_output", "", Existing::kNothing, {"-o", ".\\HELLO.MXS"},
     std::string("mlxkit: ") + mlx::kit::MessageUtf8(mlx::Message::kSameName) + "\n", false},
};

TEST(WindowsHostWine, RefusesAndKeepsEverything) {
  for (const Refusal& row : kRefusals) {
    SCOPED_TRACE(row.name);
    const fs::path dir = mlx::test::FreshDir(winetest::ScratchDir(), row.name);
    WriteBytes(dir / "hello.mxs", "echo hello\r\n");
    if (row.existing == Existing::kReadOnlyProgram) {
      WriteBytes(dir / "hello.EXE", "the old program");
      // No write permission is what Wine shows as the read-only attribute.
      fs::permissions(dir / "hello.EXE", fs::perms::owner_read | fs::perms::group_read |
                                             fs::perms::others_read);
    } else if (row.existing == Existing::kFolder) {
      fs::create_directory(dir / "hello.EXE");
    }
    const std::vector<std::string> before = Names(dir);
    std::vector<std::string> args{"compile"};
    std::vector<std::pair<std::string, std::string>> env;
    if (!row.typed.empty()) {
      args.insert(args.end(), {"--password-env", "MLX_TEST_PASSWORD"});
      env = {{"MLX_TEST_PASSWORD", row.typed}};
    }
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.push_back("hello.mxs");
    const ProcessResult r = RunExe(dir, args, env);
    EXPECT_EQ(r.status, 1);
    if (row.cause_follows) {
      EXPECT_TRUE(r.err.starts_with(row.message)) << r.err;
      EXPECT_GT(r.err.size(), row.message.size() + 1) << "no cause behind the message: " << r.err;
    } else {
      EXPECT_EQ(r.err, row.message);
    }
    EXPECT_EQ(Names(dir), before);
    if (row.existing == Existing::kReadOnlyProgram) {
      EXPECT_EQ(ReadBytes(dir / "hello.EXE"), "the old program");
    } else if (row.existing == Existing::kFolder) {
      EXPECT_TRUE(fs::is_directory(dir / "hello.EXE"));
    }
  }
}

// --password-file with a named pipe, the Windows form of /dev/stdin: the
// bytes a tool serves through \\.\pipe\NAME are the password (one line end
// dropped), giving the program Linux's mlxkit writes for those bytes; a pipe
// that serves none is refused and nothing is written.
struct PipeRow {
  const char* name;
  std::string served;    // through the pipe
  std::string password;  // what Linux's mlxkit is given; empty: the run is refused
};

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    hex += kDigits[static_cast<uint8_t>(c) >> 4];
    hex += kDigits[static_cast<uint8_t>(c) & 15];
  }
  return hex;
}

TEST(WindowsHostWine, PasswordFileFromANamedPipe) {
  const PipeRow rows[] = {
      {"pipe_cp932_crlf", kTypedCp932 + "\r\n", kTypedCp932},
      {"pipe_empty", "", ""},
  };
  for (const PipeRow& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = mlx::test::FreshDir(winetest::ScratchDir(), row.name);
    WriteBytes(dir / "hello.mxs", "echo hello\r\n");
    const std::string pipe = std::string("\\\\.\\pipe\\mlxkit-test-") + row.name;
    const std::string command_line = winetest::Quoted(winetest::WinPathUtf8(MlxkitExe())) +
                                     " compile --password-file " + pipe + " hello.mxs";
    const ProcessResult r = mlx::test::RunCommand(
        {.program = MLX_WINE,
         .args = {(winetest::CrossBin() / "mlxkit_pipe_feeder.exe").string(),
                  std::string("mlxkit-test-") + row.name, Hex(row.served), command_line},
         .cwd = dir,
         .env = WineEnv()});
    if (row.password.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "mlxkit: cannot read the password file " + pipe + ": " +
                           mlx::kit::CauseText(mlx::kit::kCauseEmptyStream, NoSystemTexts()) + "\n");
      EXPECT_EQ(Names(dir), std::vector<std::string>{"hello.mxs"});
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, Line(mlx::Message::kCompileDone, "hello.EXE"));
    const fs::path linux_dir = mlx::test::FreshDir(winetest::ScratchDir(), std::string(row.name) + "_linux");
    WriteBytes(linux_dir / "hello.mxs", "echo hello\r\n");
    WriteBytes(linux_dir / "pw.bin", row.password);
    const ProcessResult linux_compile = RunLinux(linux_dir, {"compile", "--password-file", "pw.bin", "hello.mxs"});
    ASSERT_EQ(linux_compile.status, 0) << linux_compile.err;
    EXPECT_TRUE(winetest::SameBytes(ReadBytes(linux_dir / "hello.EXE"), ReadBytes(dir / "hello.EXE")));
  }
}

}  // namespace

// The DLLs mlxkit.exe imports, as winedump lists them (upper case). user32
// is not among them: it is loaded at libcrypto's first call to it
// (mlxkit/windows/lazy_user32.cpp), since loading it at start is most of a
// start under Wine.
TEST(WindowsHostWine, ImportsNoUser32) {
  const ProcessResult dump = mlx::test::RunCommand({.program = "/usr/bin/winedump",
                                                    .args = {"-j", "import", MlxkitExe()},
                                                    .cwd = winetest::ScratchDir()});
  ASSERT_EQ(dump.status, 0) << dump.err;
  std::vector<std::string> dlls;
  const std::string marker = "  offset ";
  for (size_t at = dump.out.find(marker); at != std::string::npos;
       at = dump.out.find(marker, at + 1)) {
    const size_t name = dump.out.find(' ', at + marker.size());
    const size_t end = dump.out.find('\n', name);
    std::string dll = dump.out.substr(name + 1, end - name - 1);
    std::transform(dll.begin(), dll.end(), dll.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    dlls.push_back(dll);
  }
  EXPECT_NE(std::find(dlls.begin(), dlls.end(), "KERNEL32.DLL"), dlls.end()) << dump.out;
  EXPECT_EQ(std::find(dlls.begin(), dlls.end(), "USER32.DLL"), dlls.end()) << dump.out;
}
