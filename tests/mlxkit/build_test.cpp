// mlxkit build run as a process: the same bytes as the compile command lines
// it stands for (an icon from a PNG among them), mlxkit.exe's as mlxkit's,
// project files at fault (exit 2, with line and column, nothing written), a build where one program fails (the others built, exit
// 1), and versions from a throwaway git repository's tag.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "command_runner.h"
#include "fixture_templates.h"
#include "program_under_test.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

const std::string kScript = "echo \x95\x5C\x8E\xA6\r\nexit\r\n";

// A project in `dir`/proj with three scripts; run from `dir`, so that its
// paths are taken from the project's folder and not the current one.
// A 256 x 256 RGBA PNG written by hand (zlib for its one IDAT chunk): a
// gradient with transparency, so that scaling has something to average.
std::string GradientPng() {
  std::string raw;
  for (uint32_t y = 0; y < 256; ++y) {
    raw += '\0';  // filter: none
    for (uint32_t x = 0; x < 256; ++x) {
      raw += static_cast<char>(x);
      raw += static_cast<char>(y);
      raw += static_cast<char>(x ^ y);
      raw += static_cast<char>(x < 32 ? 0 : 255);
    }
  }
  std::string packed(compressBound(raw.size()), '\0');
  uLongf packed_size = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
  packed.resize(packed_size);
  const auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  const auto chunk = [&](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<uint32_t>(data.size())) + body +
           be32(static_cast<uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  };
  const std::string ihdr = be32(256) + be32(256) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

void WriteProject(const fs::path& dir, const std::string& toml) {
  fs::create_directories(dir / "proj" / "src");
  WriteBytes(dir / "proj" / "src" / "a.mxs", kScript);
  WriteBytes(dir / "proj" / "src" / "b.mxs", kScript + "rem b\r\n");
  WriteBytes(dir / "proj" / "src" / "c.mxs", kScript + "rem c\r\n");
  WriteBytes(dir / "proj" / "pw.txt", "secret\n");
  WriteBytes(dir / "proj" / "art.png", GradientPng());
  WriteBytes(dir / "proj" / "mlxkit.toml", toml);
}

TEST(Build, GivesTheBytesOfTheEquivalentCompileCommands) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  const std::vector<std::pair<std::string, std::string>> env{{"MLXKIT_PW", "pw 2"}};
  // The defaults' resources reaching a 16-bit program: refused, with its line.
  WriteProject(dir,
               "[defaults]\ncompany = \"Example Ltd\"\n"
               "[[program]]\nscript = \"src/a.mxs\"\n"
               "[[program]]\nscript = \"src/c.mxs\"\ntemplate = \"16\"\n");
  const ProcessResult refused = RunUnderTest(dir, {"build", "proj/mlxkit.toml"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "mlxkit: proj/mlxkit.toml:5:1: --icon, --file-version and the other "
                         "resource options are for the 32-bit template; not with --16\n");
  EXPECT_FALSE(fs::exists(dir / "proj" / "src" / "a.EXE"));

  // Without shared resources, each program names its own.
  WriteProject(dir,
               "[defaults]\n"
               "password-env = \"MLXKIT_PW\"\n"
               "\n"
               "[[program]]\n"
               "script = \"src/a.mxs\"\n"
               "icon = \"art.png\"\n"
               "company = \"Example Ltd\"\n"
               "file-version = \"1.2.3.4\"\n"
               "product-name = \"Tools\"\n"
               "\n"
               "[[program]]\n"
               "script = \"src/b.mxs\"\n"
               "output = \"dist/b.exe\"\n"
               "password-file = \"pw.txt\"\n"
               "company = \"Own Co\"\n"
               "require-admin = true\n"
               "\n"
               "[[program]]\n"
               "script = \"src/c.mxs\"\n"
               "template = 16\n");
  fs::create_directories(dir / "proj" / "dist");
  const ProcessResult built = RunUnderTest(dir, {"build", "proj/mlxkit.toml"}, env, {}, Build::kReal);
  ASSERT_EQ(built.status, 0) << built.err;
  EXPECT_EQ(built.out, "3 programs: 3 built\n");

  const fs::path proj = dir / "proj";
  struct Equivalent {
    std::vector<std::string> args;
    fs::path built;
  };
  const Equivalent equivalents[] = {
      {{"compile", "--password-env", "MLXKIT_PW", "--icon", "art.png", "--company", "Example Ltd", "--file-version",
        "1.2.3.4", "--product-name", "Tools", "-o", "a.compiled", "src/a.mxs"},
       proj / "src" / "a.EXE"},
      {{"compile", "--password-file", "pw.txt", "--company", "Own Co", "--require-admin", "-o",
        "b.compiled", "src/b.mxs"},
       proj / "dist" / "b.exe"},
      {{"compile", "--16", "--password-env", "MLXKIT_PW", "-o", "c.compiled", "src/c.mxs"},
       proj / "src" / "c.EXE"},
  };
  for (const auto& e : equivalents) {
    SCOPED_TRACE(e.built.string());
    const ProcessResult compiled = RunUnderTest(proj, e.args, env, {}, Build::kReal);
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    const std::string from_build = ReadBytes(e.built);
    ASSERT_FALSE(from_build.empty());
    EXPECT_TRUE(from_build == ReadBytes(proj / e.args[e.args.size() - 2]))
        << "build and compile gave different bytes";
  }

  // mlxkit.exe's programs are mlxkit's: the same project built natively.
  if (!TestingWindows()) return;
  const fs::path native = FreshDir(ScratchDir(), "native");
  fs::copy(proj, native / "proj", fs::copy_options::recursive);
  for (const auto& e : equivalents) fs::remove(native / fs::relative(e.built, dir));
  const ProcessResult again = RunCommand({MLXKIT_REAL, {"build", "proj/mlxkit.toml"}, native, env});
  ASSERT_EQ(again.status, 0) << again.err;
  for (const auto& e : equivalents) {
    SCOPED_TRACE(e.built.string());
    EXPECT_TRUE(ReadBytes(e.built) == ReadBytes(native / fs::relative(e.built, dir)))
        << "mlxkit and mlxkit.exe built different bytes";
  }
}

struct FaultRow {
  const char* what;
  std::string toml;
  std::string message;  // behind "mlxkit: "
};

TEST(Build, ProjectFaultsExitTwoAndWriteNothing) {
  const FaultRow rows[] = {
      {"an unknown key", "[[program]]\nscript = \"src/a.mxs\"\nicn = \"a.ico\"\n",
       "proj/mlxkit.toml:3:1: unknown key 'icn' (the keys are compile's long option names, with "
       "script, output and template)"},
      {"a syntax error", "[[program]]\nscript = src/a.mxs\n",
       "proj/mlxkit.toml:2:10: Error while parsing value: could not determine value type"},
      {"two programs, one output",
       "[[program]]\nscript = \"src/a.mxs\"\noutput = \"x.exe\"\n"
       "[[program]]\nscript = \"src/b.mxs\"\noutput = \"x.exe\"\n",
       "proj/mlxkit.toml:4:1: a second program writes proj/x.exe"},
      {"a program without a script", "[[program]]\nscript = \"src/a.mxs\"\n[[program]]\n",
       "proj/mlxkit.toml:3:1: this program has no script"},
      {"the project file as an output",
       "[[program]]\nscript = \"src/a.mxs\"\noutput = \"mlxkit.toml\"\n",
       "proj/mlxkit.toml:1:1: the output proj/mlxkit.toml is this project file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteProject(dir, row.toml);
    const auto before = Snapshot(dir);
    const ProcessResult r = RunUnderTest(dir, {"build", "proj/mlxkit.toml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "mlxkit: " + row.message + "\n");
    EXPECT_EQ(Snapshot(dir), before) << "the build wrote something";
  }
  const fs::path dir = FreshDir(ScratchDir(), "none");
  const ProcessResult missing = RunUnderTest(dir, {"build"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err, "mlxkit: mlxkit.toml: cannot read the project file: " +
                             OnSystem(kNoSuchFile) + "\n");
}

TEST(Build, OneFailingProgramStopsNoOther) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteProject(dir,
               "[[program]]\nscript = \"src/a.mxs\"\n"
               "[[program]]\nscript = \"src/gone.mxs\"\n"
               "[[program]]\nscript = \"src/b.mxs\"\n"
               "[[program]]\nscript = \"src/c.mxs\"\npassword-env = \"UNSET_PW\"\n");
  const ProcessResult r = RunUnderTest(dir, {"build", "proj/mlxkit.toml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "4 programs: 2 built, 2 failed\n");
  EXPECT_TRUE(fs::exists(dir / "proj" / "src" / "a.EXE"));
  EXPECT_TRUE(fs::exists(dir / "proj" / "src" / "b.EXE"));
  EXPECT_FALSE(fs::exists(dir / "proj" / "src" / "c.EXE"));
  EXPECT_NE(r.err.find("mlxkit: failed: proj/src/gone.EXE (from proj/src/gone.mxs)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("mlxkit: environment variable UNSET_PW is not set\n"
                       "mlxkit: failed: proj/src/c.EXE (from proj/src/c.mxs)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("(proj/src/gone.mxs): " + OnSystem(kNoSuchFile)), std::string::npos)
      << "the missing script is named: " << r.err;
}

// Ctrl+C while a build places its programs (SIGINT natively, taken by the
// build's signal waiter): held by the held fixture once a template is in a
// temporary file, then interrupted. The run ends by the signal, and the
// project's folders keep what they had: no temporary file, no partial output.
TEST(Build, CtrlCMidBuildLeavesNoTemporaryFile) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteProject(dir, "[[program]]\nscript = \"src/big1.mxs\"\n[[program]]\nscript = \"src/big2.mxs\"\n");
  const std::string block(1 << 20, 'x');
  for (const char* name : {"big1.mxs", "big2.mxs"}) {
    std::string script;
    for (int i = 0; i < 8; ++i) script += block;
    WriteBytes(dir / "proj" / "src" / name, script);
  }
  const auto before = Snapshot(dir);
  const InterruptedRun run = RunInterruptedUnderTest(dir, {"build", "proj/mlxkit.toml"}, [] {});
  ASSERT_TRUE(run.held) << "the build ended before its hold point: " << run.err;
  if (TestingWindows()) {
    EXPECT_EQ(run.exit_status, 0xC000013A) << "STATUS_CONTROL_C_EXIT, as Windows' own handler";
  } else {
    EXPECT_EQ(run.signal, SIGINT) << "exit status " << run.exit_status;
  }
  // The program that was not held may have been placed whole before the
  // signal came; nothing else is new.
  auto after = Snapshot(dir);
  for (const char* name : {"proj/src/big1.EXE", "proj/src/big2.EXE"}) {
    const auto placed = after.find(name);
    if (placed == after.end()) continue;
    EXPECT_EQ(placed->second.size(), kFixture32Size + (8u << 20) + 64) << name << " is partial";
    after.erase(placed);
  }
  EXPECT_EQ(after, before) << "something was left behind";
}

// On a terminal (a pseudo-terminal from script(1)) a progress line is
// rewritten as each program ends, with a failure's messages above it; the
// done messages of the others are not shown.
TEST(Build, ShowsAProgressLineOnATerminal) {
  if (TestingWindows()) GTEST_SKIP() << "a pseudo-terminal is the native program's";
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteProject(dir, "[[program]]\nscript = \"src/a.mxs\"\n[[program]]\nscript = \"src/gone.mxs\"\n"
                    "[[program]]\nscript = \"src/b.mxs\"\n");
  const std::string command = ProgramUnderTest().string() + " build proj/mlxkit.toml";
  const ProcessResult r = RunCommand({"/usr/bin/script", {"-qec", command, "/dev/null"}, dir});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("コンパイル完了"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("mlxkit: failed: proj/src/gone.EXE (from proj/src/gone.mxs)"), std::string::npos)
      << r.out;
  for (const char* progress : {"[1/3] ", "[2/3] ", "[3/3] "})
    EXPECT_NE(r.out.find(progress), std::string::npos) << progress << " missing: " << r.out;
  // Each progress line is wiped (blanks, back to the line's start) before
  // the next text.
  EXPECT_NE(r.out.find("\r      "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("3 programs: 2 built, 1 failed"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir / "proj" / "src" / "a.EXE"));
  EXPECT_TRUE(fs::exists(dir / "proj" / "src" / "b.EXE"));
}

// git in `dir` with fixed names and dates, so that every run makes the same
// repository.
void Git(const fs::path& dir, std::vector<std::string> args) {
  const ProcessResult r = RunCommand({"/usr/bin/git",
                                      std::move(args),
                                      dir,
                                      {{"GIT_AUTHOR_NAME", "T"},
                                       {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                                       {"GIT_COMMITTER_NAME", "T"},
                                       {"GIT_COMMITTER_EMAIL", "t@example.invalid"},
                                       {"GIT_AUTHOR_DATE", "2026-01-02T03:04:05Z"},
                                       {"GIT_COMMITTER_DATE", "2026-01-02T03:04:05Z"},
                                       {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                       {"GIT_CONFIG_NOSYSTEM", "1"}}});
  ASSERT_EQ(r.status, 0) << r.err;
}

const char kGitToml[] =
    "[defaults]\nfile-version = \"git\"\nproduct-version = \"git\"\n"
    "[[program]]\nscript = \"src/a.mxs\"\n";

// The same 1.2.3.2 that the tag gives, from compile.
void ExpectTheTagsVersion(const fs::path& dir) {
  const ProcessResult compiled =
      RunUnderTest(dir / "proj",
                   {"compile", "--file-version", "1.2.3.2", "--product-version", "1.2.3.2", "-o",
                    "a.compiled", "src/a.mxs"},
                   {}, {}, Build::kReal);
  ASSERT_EQ(compiled.status, 0) << compiled.err;
  EXPECT_TRUE(ReadBytes(dir / "proj" / "src" / "a.EXE") == ReadBytes(dir / "proj" / "a.compiled"))
      << "the tag's version, 1.2.3 and 2 commits, gives what --file-version 1.2.3.2 gives";
}

// mlxkit.exe starts the git.exe it finds on PATH, and none in the current
// folder; a stand-in answers for git under Wine and records what it was asked.
TEST(Build, VersionFromTheLatestTagThroughGitExe) {
  if (!TestingWindows()) GTEST_SKIP() << "mlxkit.exe's git.exe";
  const fs::path dir = FreshDir(ScratchDir(), "repo");
  WriteProject(dir, kGitToml);
  const fs::path standin = fs::path(MLX_CROSS_BIN) / "fixtures" / "git_standin.exe";
  fs::copy_file(standin, dir / "git.exe");
  const ProcessResult planted = RunUnderTest(dir, {"build", "proj/mlxkit.toml"});
  EXPECT_EQ(planted.status, 1);
  EXPECT_EQ(planted.err, "mlxkit: proj/mlxkit.toml: a version is \"git\", but git gives no "
                         "version of a tag here: git is not installed (no git.exe on PATH)\n");
  EXPECT_FALSE(fs::exists(dir / "git-args.txt")) << "the git.exe of the current folder ran";

  fs::create_directories(dir / "tools");
  fs::copy_file(standin, dir / "tools" / "git.exe");
  const std::pair<std::string, std::string> on_path{"WINEPATH", PathArgument(dir / "tools")};
  const ProcessResult untagged = RunUnderTest(dir, {"build", "proj/mlxkit.toml"}, {on_path});
  EXPECT_EQ(untagged.status, 1);
  EXPECT_EQ(untagged.err, "mlxkit: proj/mlxkit.toml: a version is \"git\", but git gives no "
                          "version of a tag here: fatal: No names found, cannot describe anything.\n");
  EXPECT_EQ(ReadBytes(dir / "git-args.txt"), "-C|proj/|describe|--tags|--long|");
  EXPECT_FALSE(fs::exists(dir / "proj" / "src" / "a.EXE"));
  const ProcessResult built = RunUnderTest(
      dir, {"build", "proj/mlxkit.toml"}, {on_path, {"MLX_GIT_STANDIN", "tagged"}}, {}, Build::kReal);
  ASSERT_EQ(built.status, 0) << built.err;
  ExpectTheTagsVersion(dir);
}

TEST(Build, VersionFromTheLatestTag) {
  if (TestingWindows()) GTEST_SKIP() << "git itself is a Linux program here";
  const fs::path dir = FreshDir(ScratchDir(), "repo");
  WriteProject(dir, kGitToml);
  // The scratch folder lies inside the source tree's own repository: git
  // looks no higher than `dir`.
  const std::vector<std::pair<std::string, std::string>> env{
      {"GIT_CEILING_DIRECTORIES", dir.parent_path().string()}};
  const ProcessResult outside = RunUnderTest(dir, {"build", "proj/mlxkit.toml"}, env);
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("mlxkit: proj/mlxkit.toml: a version is \"git\", but git gives no "
                             "version of a tag here: fatal: not a git repository"),
            std::string::npos)
      << outside.err;

  Git(dir, {"init", "-q"});
  Git(dir, {"add", "."});
  Git(dir, {"commit", "-q", "-m", "one"});
  const ProcessResult untagged = RunUnderTest(dir, {"build", "proj/mlxkit.toml"}, env);
  EXPECT_EQ(untagged.status, 1);
  EXPECT_NE(untagged.err.find("fatal: No names found"), std::string::npos) << untagged.err;
  EXPECT_FALSE(fs::exists(dir / "proj" / "src" / "a.EXE"));

  Git(dir, {"tag", "v1.2.3"});
  Git(dir, {"commit", "-q", "--allow-empty", "-m", "two"});
  Git(dir, {"commit", "-q", "--allow-empty", "-m", "three"});
  const ProcessResult built = RunUnderTest(dir, {"build", "proj/mlxkit.toml"}, env, {}, Build::kReal);
  ASSERT_EQ(built.status, 0) << built.err;
  ExpectTheTagsVersion(dir);
}

}  // namespace
}  // namespace mlx::test
