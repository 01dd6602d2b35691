// The command table's program under test: natively, or under the bench's Wine.
#include "program_under_test.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "winetest.h"

extern char** environ;

namespace mlx::test {

namespace fs = std::filesystem;

namespace {

// The environment of a Wine start: the bench's prefix and settings, then `env`.
std::vector<std::pair<std::string, std::string>> WineEnvironment(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::pair<std::string, std::string>> wine_env;
  for (const std::string& entry : winetest::WineEnvironment()) {
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) {
      wine_env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
  wine_env.insert(wine_env.end(), env.begin(), env.end());
  return wine_env;
}

// `head` and then `tail`.
std::vector<std::string> Behind(std::vector<std::string> head,
                                const std::vector<std::string>& tail) {
  head.reserve(head.size() + tail.size());
  for (const auto& item : tail) head.push_back(item);
  return head;
}

// One line of `fd` without its newline; false at its end first.
bool ReadLine(int fd, std::string& line) {
  line.clear();
  for (char c; read(fd, &c, 1) == 1;) {
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

}  // namespace

TestedSystem SystemUnderTest() {
  static const TestedSystem tested = [] {
    const char* name = std::getenv("MLXKIT_UNDER_TEST");
    return name != nullptr && std::strcmp(name, "windows") == 0 ? TestedSystem::kWindows
                                                                 : TestedSystem::kPosix;
  }();
  return tested;
}

fs::path ProgramUnderTest(Build build) {
  if (TestingWindows()) {
    switch (build) {
      case Build::kFixture: return MLXKIT_FIXTURE_EXE;
      case Build::kReal: return MLXKIT_REAL_EXE;
      case Build::kHeld: return MLXKIT_HELD_FIXTURE_EXE;
    }
  }
  switch (build) {
    case Build::kFixture: return MLXKIT_FIXTURE;
    case Build::kReal: return MLXKIT_REAL;
    case Build::kHeld: return MLXKIT_HELD_FIXTURE;
  }
  return {};
}

ProcessResult RunUnderTest(const fs::path& dir, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env,
                           std::optional<size_t> limit, Build build) {
  if (!TestingWindows()) {
    return RunCommand({.program = ProgramUnderTest(build),
                       .args = std::move(args),
                       .cwd = dir,
                       .env = std::move(env),
                       .file_size_limit = limit});
  }
  if (!fs::exists(ProgramUnderTest(build))) {
    ADD_FAILURE() << ProgramUnderTest(build) << " is missing: build the cross preset first";
  }
  // wine <program> <args>. Standard output and error go to files
  // (RunCommand), never to pipes that a Wine process started on the way could
  // keep open.
  // Wine, not the Windows program, meets the limit: a Windows program has no
  // SIGXFSZ to ignore.
  return RunCommand({.program = winetest::WineLoader(),
                     .args = Behind({ProgramUnderTest(build).string()}, args),
                     .cwd = dir,
                     .env = WineEnvironment(env),
                     .file_size_limit = limit,
                     .ignore_file_size_signal = true});
}

InterruptedRun RunInterruptedUnderTest(const fs::path& dir, const std::vector<std::string>& args,
                                       const std::function<void()>& at_hold) {
  InterruptedRun run;
  std::vector<std::string> command =
      TestingWindows()
          ? std::vector<std::string>{winetest::WineLoader().string(), CONSOLE_INTERRUPT_EXE}
          : std::vector<std::string>{};
  command = Behind(std::move(command), {ProgramUnderTest(Build::kHeld).string()});
  command = Behind(std::move(command), args);
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  if (TestingWindows()) {
    for (const auto& [name, value] : WineEnvironment({})) env_store.push_back(name + "=" + value);
  } else {
    for (char** e = environ; *e != nullptr; ++e) env_store.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  const fs::path err_file =
      fs::temp_directory_path() / ("mlxkit-test-held-err-" + std::to_string(getpid()));

  int to_child[2];
  int from_child[2];
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (chdir(dir.c_str()) != 0 || err < 0 || dup2(to_child[0], 0) < 0 ||
        dup2(from_child[1], 1) < 0 || dup2(err, 2) < 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  std::string line;
  if (pid > 0 && ReadLine(from_child[0], line) && line == "held") {
    run.held = true;
    at_hold();
    if (TestingWindows()) {
      // The helper presses the keys once told to.
      if (write(to_child[1], "\n", 1) != 1) run.held = false;
    } else {
      kill(pid, SIGINT);
    }
  }
  // The helper ends with "exit <code>" (after "ended before the hold" if so);
  // only the helper's line is read, since a Wine process started on the way
  // may keep the pipe open after it.
  if (TestingWindows()) {
    while (line.rfind("exit ", 0) != 0 && ReadLine(from_child[0], line)) {
    }
    if (line.rfind("exit ", 0) == 0) {
      run.exit_status = std::strtoll(line.c_str() + 5, nullptr, 10);
    }
  }
  close(to_child[1]);
  close(from_child[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    if (!TestingWindows() && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  }
  run.err = ReadBytes(err_file);
  fs::remove(err_file);
  return run;
}

ProcessResult RunUnderTestAppendingTo(const fs::path& dir, const std::vector<std::string>& args,
                                      const char* log) {
  if (!TestingWindows()) {
    std::string line = "exec \"$0\" \"$@\" >> ";
    line += log;
    return RunCommand({.program = "/bin/sh",
                       .args = Behind({"-c", line, ProgramUnderTest().string()}, args),
                       .cwd = dir});
  }
  // wine joins its arguments into the command line that cmd reads, quoting
  // those with blanks.
  return RunCommand({.program = winetest::WineLoader(),
                     .args = Behind(Behind({"cmd", "/c", PathArgument(ProgramUnderTest())}, args),
                                    {">>", log}),
                     .cwd = dir,
                     .env = WineEnvironment({})});
}

size_t LongestReachablePath() {
  // Wine reaches '/' through the prefix's dosdevices/z: link, and the Unix
  // path it then opens must stay within PATH_MAX as well.
  const size_t wine = TestingWindows() ? (winetest::Prefix() / "dosdevices" / "z:").string().size()
                                       : 0;
  return PATH_MAX - 1 - wine;
}

std::string PathArgument(const fs::path& path) {
  return TestingWindows() ? winetest::WinPathUtf8(path) : path.string();
}

char Separator() { return TestingWindows() ? '\\' : '/'; }

}  // namespace mlx::test
