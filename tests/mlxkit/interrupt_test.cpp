// A run ended by a signal while its output is half written: SIGINT, SIGTERM
// and SIGHUP remove a named temporary file and end the process by that
// signal; with an unnamed file (O_TMPFILE) even SIGKILL leaves no litter,
// where the scratch folder's file system gives one.
// The run is a forked child held inside its first write to the output until
// the test has signalled it: no timing is involved.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "command_runner.h"
#include "fixture_templates.h"
#include "mlxkit/posix/interrupt_cleanup.h"
#include "mlxkit/command/message_lines.h"
#include "mlxkit/posix/posix_host.h"
#include "mlxkit/posix/posix_system.h"
#include "operation_fixtures.h"
#include "packaging/operations.h"
#include "system_call_doubles.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

struct InterruptRow {
  const char* what;
  int signal_number;
  bool refuse_unnamed;  // a named temporary file, as where O_TMPFILE is not supported
};

// In the child: compiles `script` and, at the first write to the output,
// says so on `ready` and waits on `hold` (which never delivers).
[[noreturn]] void CompileHeldMidWay(const fs::path& script, bool refuse_unnamed, int ready,
                                    int hold) {
  // As a command started normally: the signals neither ignored nor blocked.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    signal(s, SIG_DFL);
    sigaddset(&interrupts, s);
  }
  sigprocmask(SIG_UNBLOCK, &interrupts, nullptr);
  kit::RemoveTemporaryOnInterrupt();
  const Bytes tmpl = FixtureTemplateBytes(5010);
  const kit::LauncherTemplate templates[] = {{5010, "mlxstb32.exe", tmpl.data(), tmpl.size()}};
  RecordingCalls calls;
  calls.refuse_unnamed = refuse_unnamed;
  bool held = false;
  calls.before = [&](const SystemCall& c) {
    if (c.name != "write" || held) return;
    held = true;
    const char mark = 1;
    char got = 0;
    if (write(ready, &mark, 1) != 1 || read(hold, &got, 1) != 1) _exit(98);
  };
  kit::PosixHost host(templates, calls);
  kit::MessageLines lines;
  CompileScript(host, lines, Settings(""), script.c_str(), (fs::path(script).replace_extension(".EXE")).c_str());
  _exit(99);
}

TEST(Interrupt, AnInterruptedRunLeavesTheOldOutputAndNoTemporaryFile) {
  const InterruptRow rows[] = {
      {"SIGINT, named file", SIGINT, true},     {"SIGTERM, named file", SIGTERM, true},
      {"SIGHUP, named file", SIGHUP, true},     {"SIGINT, unnamed file", SIGINT, false},
      {"SIGTERM, unnamed file", SIGTERM, false}, {"SIGHUP, unnamed file", SIGHUP, false},
      {"SIGKILL, unnamed file", SIGKILL, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    WriteBytes(dir / "hello.mxs", [] { const Bytes b = SampleScript(3 << 20); return std::string(b.begin(), b.end()); }());
    WriteBytes(dir / "hello.EXE", "an older program");
    const auto before = Snapshot(dir);
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      close(hold[1]);
      CompileHeldMidWay(dir / "hello.mxs", row.refuse_unnamed, ready[1], hold[0]);
    }
    close(ready[1]);
    close(hold[0]);
    char mark = 0;
    const bool mid_run = read(ready[0], &mark, 1) == 1;
    // Mid-way, a named temporary file is there beside the output; an unnamed one is not.
    const size_t entries_mid_run = Snapshot(dir).size();
    kill(child, row.signal_number);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(ready[0]);
    close(hold[1]);

    ASSERT_TRUE(mid_run) << "the child ended before its first write, status " << status;
    // Where the file system gives no unnamed file, the program names its
    // temporary file whatever the row asks; SIGKILL then leaves it behind.
    const bool named = row.refuse_unnamed || !ScratchGivesUnnamedFiles();
    EXPECT_EQ(entries_mid_run, named ? 3u : 2u);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), row.signal_number);
    if (named && row.signal_number == SIGKILL) {
      EXPECT_EQ(Snapshot(dir).size(), before.size() + 1) << "the named temporary file stays";
      EXPECT_EQ(ReadBytes(dir / "hello.EXE"), "an older program");
    } else {
      EXPECT_EQ(Snapshot(dir), before) << "the old output stays, nothing else is left";
    }
  }
}

// A write past the file-size limit (ulimit -f): the command's system ignores
// SIGXFSZ, so the write fails with EFBIG and is reported as a failure, and the
// temporary file, named or unnamed, is gone, instead of the signal ending the
// process with the named file left behind. The child starts with the
// signal's default action, as a shell leaves it.
TEST(Interrupt, FileSizeLimitFailsTheWriteInsteadOfEndingTheProcess) {
  const struct {
    const char* what;
    bool refuse_unnamed;
  } rows[] = {{"named temporary file", true}, {"unnamed temporary file", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path dir = FreshDir(ScratchDir(), "case");
    const Bytes script = SampleScript(1 << 20);
    WriteBytes(dir / "hello.mxs", std::string(script.begin(), script.end()));
    WriteBytes(dir / "hello.EXE", "an older program");
    const auto before = Snapshot(dir);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(SIGXFSZ, SIG_DFL);
      const kit::PosixSystem system;
      const rlimit limit{100000, 100000};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(98);
      const Bytes tmpl = FixtureTemplateBytes(5010);
      const kit::LauncherTemplate templates[] = {{5010, "mlxstb32.exe", tmpl.data(), tmpl.size()}};
      RecordingCalls calls;
      calls.refuse_unnamed = row.refuse_unnamed;
      kit::PosixHost host(templates, calls);
      kit::MessageLines lines;
      const Outcome outcome = CompileScript(host, lines, Settings(""), (dir / "hello.mxs").c_str(),
                                            (dir / "hello.EXE").c_str());
      const bool reported = lines.shown.size() == 1 &&
                            lines.shown[0].find("書き込みエラー") != std::string::npos;
      _exit(outcome.kind == OutcomeKind::kFailed && reported ? 1 : 97);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << "97: not a reported write failure";
    EXPECT_EQ(Snapshot(dir), before) << "the old output stays, nothing else is left";
  }
}

}  // namespace
}  // namespace mlx::test
