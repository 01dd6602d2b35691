// mlxkit as an unprivileged user meets file permissions: an input it may not
// read, an output folder it may not write, an existing output it may not
// write. Each is refused with its message and exit status 1 (for an output,
// the one the operation shows when it cannot create it: recompile's is the
// open message), and nothing is lost: the input as it was, an older output
// as it was, no temporary file. Root ignores permissions, so these run only
// as another user: scripts/test runs this program again under setpriv, with
// MLX_TEST_UNPRIVILEGED set so that a run as root there fails instead of
// skipping.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "command_runner.h"
#include "signing_tools.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

class Permissions : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) return;
    ASSERT_EQ(std::getenv("MLX_TEST_UNPRIVILEGED"), nullptr)
        << "the unprivileged run of these tests runs as root";
    GTEST_SKIP() << "root ignores file permissions; scripts/test runs these as another user";
  }
};

// Gives the owner every permission again below `dir`, so that it can be
// looked at and removed.
void Unlock(const fs::path& dir) {
  if (!fs::exists(dir)) return;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_symlink())
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
  }
}

ProcessResult Run(const char* program, const fs::path& dir, std::vector<std::string> args) {
  return RunCommand({.program = program, .args = std::move(args), .cwd = dir});
}

const std::string kScript = "echo \x95\x5C\x8E\xA6\r\nexit\r\n";

// Compiles `script` in `dir` (as hello.EXE unless `output` is given) with
// the stand-in templates, or with the real ones for a program to sign.
void Compile(const char* program, const fs::path& dir, const std::string& output = "") {
  WriteBytes(dir / "hello.mxs", kScript);
  std::vector<std::string> args{"compile", "--32"};
  if (!output.empty()) args.insert(args.end(), {"-o", output});
  args.push_back("hello.mxs");
  const ProcessResult r = Run(program, dir, args);
  ASSERT_EQ(r.status, 0) << r.err;
}

// A compiled program signed with the test certificate, as `name` in `dir`.
void SignedProgram(const fs::path& dir, const std::string& name) {
  Compile(MLXKIT_REAL, dir, "plain.EXE");
  ASSERT_EQ(Sign(FixedCertificates(), dir / "plain.EXE", dir / name).status, 0);
  fs::remove(dir / "plain.EXE");
  fs::remove(dir / "hello.mxs");
}

void ChangeMode(const fs::path& path, fs::perms mode) {
  fs::permissions(path, mode, fs::perm_options::replace);
}

constexpr auto kReadOnlyFile =
    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
constexpr auto kReadOnlyFolder = fs::perms::owner_read | fs::perms::owner_exec;

struct Row {
  const char* what;
  const char* program;
  std::function<void(const fs::path& dir)> files;
  std::function<void(const fs::path& dir)> modes;  // what this user may not do
  std::vector<std::string> args;
  std::string message;  // after "mlxkit: "
  std::string reason;   // what follows it; empty for ": Permission denied"
};

// A refusal: exit status 1, one line that is the message (and the system's
// reason), and every file as it was.
void CheckRefusals(const std::vector<Row>& rows) {
  const fs::path scratch = ScratchDir();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(scratch, std::to_string(&row - rows.data()));
    row.files(dir);
    if (testing::Test::HasFatalFailure()) return;
    const auto files = Snapshot(dir);
    row.modes(dir);
    const ProcessResult r = Run(row.program, dir, row.args);
    Unlock(dir);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string head = "mlxkit: " + row.message;
    if (r.err.rfind(head, 0) != 0) {
      ADD_FAILURE() << "expected " << head << "\ngot " << r.err;
      continue;
    }
    const std::string rest = r.err.substr(head.size());
    EXPECT_EQ(rest, (row.reason.empty() ? std::string(": Permission denied") : row.reason) + "\n");
    EXPECT_TRUE(Snapshot(dir) == files) << "the files changed";
  }
}

TEST_F(Permissions, UnreadableInput) {
  ASSERT_TRUE(FixedCertificates().made) << "made by the fixture test mlxkit_seal_certificates";
  CheckRefusals({
      {"compile",
       MLXKIT_FIXTURE,
       [](const fs::path& d) { WriteBytes(d / "hello.mxs", kScript); },
       [](const fs::path& d) { ChangeMode(d / "hello.mxs", fs::perms::none); },
       {"compile", "hello.mxs"},
       "ファイルのオープンができません(hello.mxs)",
       ""},
      {"recompile",
       MLXKIT_FIXTURE,
       [](const fs::path& d) { Compile(MLXKIT_FIXTURE, d, "p.EXE"); },
       [](const fs::path& d) { ChangeMode(d / "p.EXE", fs::perms::owner_write); },
       {"recompile", "p.EXE"},
       "ファイルのオープンができません(p.EXE)",
       ""},
      {"inspect",
       MLXKIT_REAL,
       [](const fs::path& d) { Compile(MLXKIT_REAL, d, "p.EXE"); },
       [](const fs::path& d) { ChangeMode(d / "p.EXE", fs::perms::none); },
       {"inspect", "p.EXE"},
       "ファイルのオープンができません(p.EXE)",
       ""},
      {"seal",
       MLXKIT_REAL,
       [](const fs::path& d) { SignedProgram(d, "p.EXE"); },
       [](const fs::path& d) { ChangeMode(d / "p.EXE", fs::perms::owner_write); },
       {"seal", "p.EXE"},
       "p.EXE cannot be read",
       ": Permission denied"},
  });
}

TEST_F(Permissions, ReadOnlyOutputFolder) {
  ASSERT_TRUE(FixedCertificates().made) << "made by the fixture test mlxkit_seal_certificates";
  CheckRefusals({
      {"compile into it",
       MLXKIT_FIXTURE,
       [](const fs::path& d) {
         WriteBytes(d / "hello.mxs", kScript);
         fs::create_directory(d / "ro");
       },
       [](const fs::path& d) { ChangeMode(d / "ro", kReadOnlyFolder); },
       {"compile", "-o", "ro/hello.EXE", "hello.mxs"},
       "ファイルの作成ができません(ro/hello.EXE)",
       ""},
      {"compile over an older output in it",
       MLXKIT_FIXTURE,
       [](const fs::path& d) {
         Compile(MLXKIT_FIXTURE, d, "old.EXE");
         fs::create_directory(d / "ro");
         fs::rename(d / "old.EXE", d / "ro" / "hello.EXE");
         WriteBytes(d / "hello.mxs", kScript + "rem newer\r\n");
       },
       [](const fs::path& d) { ChangeMode(d / "ro", kReadOnlyFolder); },
       {"compile", "-o", "ro/hello.EXE", "hello.mxs"},
       "ファイルの作成ができません(ro/hello.EXE)",
       ""},
      {"recompile into it",
       MLXKIT_FIXTURE,
       [](const fs::path& d) {
         Compile(MLXKIT_FIXTURE, d, "p.EXE");
         fs::create_directory(d / "ro");
       },
       [](const fs::path& d) { ChangeMode(d / "ro", kReadOnlyFolder); },
       {"recompile", "-o", "ro/p.mxs", "p.EXE"},
       "ファイルのオープンができません(ro/p.mxs)",
       ""},
      {"seal a program in it",
       MLXKIT_REAL,
       [](const fs::path& d) {
         fs::create_directory(d / "ro");
         SignedProgram(d / "ro", "p.EXE");
       },
       [](const fs::path& d) { ChangeMode(d / "ro", kReadOnlyFolder); },
       {"seal", "ro/p.EXE"},
       "ro/p.EXE cannot be replaced",
       ": Permission denied"},
  });
}

TEST_F(Permissions, ReadOnlyExistingOutput) {
  ASSERT_TRUE(FixedCertificates().made) << "made by the fixture test mlxkit_seal_certificates";
  CheckRefusals({
      {"compile",
       MLXKIT_FIXTURE,
       [](const fs::path& d) {
         WriteBytes(d / "hello.mxs", kScript);
         WriteBytes(d / "hello.EXE", "an older program");
       },
       [](const fs::path& d) { ChangeMode(d / "hello.EXE", kReadOnlyFile); },
       {"compile", "hello.mxs"},
       "ファイルの作成ができません(hello.EXE)",
       ""},
      {"compile through a link to it",
       MLXKIT_FIXTURE,
       [](const fs::path& d) {
         WriteBytes(d / "hello.mxs", kScript);
         WriteBytes(d / "real.EXE", "an older program");
         fs::create_symlink("real.EXE", d / "hello.EXE");
       },
       [](const fs::path& d) { ChangeMode(d / "real.EXE", kReadOnlyFile); },
       {"compile", "hello.mxs"},
       "ファイルの作成ができません(hello.EXE)",
       ""},
      {"recompile",
       MLXKIT_FIXTURE,
       [](const fs::path& d) {
         Compile(MLXKIT_FIXTURE, d, "p.EXE");
         WriteBytes(d / "p.MXS", "an older script");
       },
       [](const fs::path& d) { ChangeMode(d / "p.MXS", kReadOnlyFile); },
       {"recompile", "p.EXE"},
       "ファイルのオープンができません(p.MXS)",
       ""},
      {"seal",
       MLXKIT_REAL,
       [](const fs::path& d) { SignedProgram(d, "p.EXE"); },
       [](const fs::path& d) { ChangeMode(d / "p.EXE", kReadOnlyFile); },
       {"seal", "p.EXE"},
       "p.EXE cannot be replaced",
       ": Permission denied"},
  });
}

}  // namespace
}  // namespace mlx::test
