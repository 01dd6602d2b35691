// Replacing an output that another program holds open, under Wine, for both
// Windows programs: file_holder.exe opens hello.EXE sharing it with nobody,
// as a virus scanner or an indexer opens a new program, and lets go when
// told. Let go while the program tries again, the compile succeeds; held
// for longer than the program tries, the compile is refused with the
// system's reason and the old file stays, with nothing left beside it.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "command_runner.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;

// When the test tells the holder to let go.
enum class Release {
  kNever,              // held until the program ends
  kAtOpenOfTheOutput,  // the program's first try to open hello.EXE (mlxkit.exe's probe)
  kAtTemporaryFull,    // a temporary file in the folder has its final size (mlxkit32.exe)
};

struct HolderRun {
  bool held = false;      // the holder held the file
  bool released = false;  // it let go before the program ended
  long long exit_status = -1;
  std::string err;        // the holder's and the program's standard error
};

bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c = 0;
  while (read(fd, &c, 1) == 1) {
    if (c == '\n') return true;
    line.push_back(c);
  }
  return false;
}

// Waits (at most a minute, as a guard against a hang) for the moment of
// `release` in `dir`, seen through inotify. False when it never came.
bool WaitForMoment(int watch, Release release, const fs::path& dir, uintmax_t final_size) {
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 60000) != 1) return false;
    const ssize_t got = read(watch, events, sizeof events);
    if (got <= 0) return false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (release == Release::kAtOpenOfTheOutput) return true;
      if (event->len == 0) continue;
      const fs::path file = dir / event->name;
      std::error_code error;
      if (event->name[0] == '~' && fs::file_size(file, error) == final_size) return true;
    }
  }
}

// wine file_holder.exe hello.EXE <program> <args> in `dir`.
HolderRun RunHeld(const fs::path& dir, const std::vector<std::string>& program, Release release,
                  uintmax_t final_size = 0) {
  HolderRun run;
  std::vector<std::string> command{winetest::WineLoader().string(),
                                   (winetest::CrossBin() / "fixtures" / "file_holder.exe").string(),
                                   "hello.EXE"};
  command.insert(command.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (auto& a : command) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = winetest::WineEnvironment();
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  const fs::path err_file = dir.parent_path() / (dir.filename().string() + ".err");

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
    // Watched from now on: the holder's own open is behind us.
    const int watch = inotify_init1(IN_CLOEXEC);
    if (release == Release::kAtOpenOfTheOutput) {
      inotify_add_watch(watch, (dir / "hello.EXE").c_str(), IN_OPEN);
    } else if (release == Release::kAtTemporaryFull) {
      inotify_add_watch(watch, dir.c_str(), IN_MODIFY);
    }
    if (write(to_child[1], "go\n", 3) == 3 && release != Release::kNever) {
      EXPECT_TRUE(WaitForMoment(watch, release, dir, final_size)) << "the moment never came";
      EXPECT_EQ(write(to_child[1], "release\n", 8), 8);
    }
    close(watch);
    // Only the holder's lines are read: a Wine process started on the way
    // may keep the pipe open after it.
    while (ReadLine(from_child[0], line) && line.rfind("exit ", 0) != 0) {
      if (line == "released") run.released = true;
    }
    if (line.rfind("exit ", 0) == 0) run.exit_status = std::strtoll(line.c_str() + 5, nullptr, 10);
  }
  close(to_child[1]);
  close(from_child[0]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  run.err = mlx::test::ReadBytes(err_file);
  fs::remove(err_file);
  return run;
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Program {
  const char* name;
  std::vector<std::string> command;  // behind the holder's own arguments
  Release release;                   // when a brief hold ends
};

std::vector<Program> Programs() {
  const std::string bin = winetest::CrossBin().string();
  return {{"mlxkit.exe", {bin + "/mlxkit.exe", "compile", "hello.mxs"},
           Release::kAtOpenOfTheOutput},
          {"mlxkit32.exe", {bin + "/mlxkit32.exe", "/S", "hello.mxs"}, Release::kAtTemporaryFull}};
}

const char kScript[] = "echo hello\r\n";
const char kOldProgram[] = "the old program";

// What the program writes when nothing holds the output.
std::string FreeCompile(const Program& program) {
  const fs::path dir = winetest::ScratchDir() / (std::string(program.name) + ".free");
  fs::create_directories(dir);
  mlx::test::WriteBytes(dir / "hello.mxs", kScript);
  std::vector<std::pair<std::string, std::string>> env;
  for (const std::string& entry : winetest::WineEnvironment()) {
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) env.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  const mlx::test::ProcessResult r = mlx::test::RunCommand(
      {.program = winetest::WineLoader(), .args = program.command, .cwd = dir, .env = env});
  EXPECT_EQ(r.status, 0) << r.err;
  return mlx::test::ReadBytes(dir / "hello.EXE");
}

fs::path FolderWithOldProgram(const std::string& name) {
  const fs::path dir = winetest::ScratchDir() / name;
  fs::create_directories(dir);
  mlx::test::WriteBytes(dir / "hello.mxs", kScript);
  mlx::test::WriteBytes(dir / "hello.EXE", kOldProgram);
  return dir;
}

TEST(HeldOutputWine, LetGoWhileTriedAgainTheCompileSucceeds) {
  for (const Program& program : Programs()) {
    SCOPED_TRACE(program.name);
    const std::string expected = FreeCompile(program);
    ASSERT_GT(expected.size(), 64u);
    const fs::path dir = FolderWithOldProgram(std::string(program.name) + ".brief");
    const HolderRun run = RunHeld(dir, program.command, program.release, expected.size());
    ASSERT_TRUE(run.held) << run.err;
    EXPECT_TRUE(run.released) << "the program ended before the holder let go: " << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(mlx::test::ReadBytes(dir / "hello.EXE"), expected);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"hello.EXE", "hello.mxs"}));
  }
}

TEST(HeldOutputWine, HeldThroughoutTheCompileIsRefusedAndTheOldFileStays) {
  for (const Program& program : Programs()) {
    SCOPED_TRACE(program.name);
    const fs::path dir = FolderWithOldProgram(std::string(program.name) + ".held");
    const HolderRun run = RunHeld(dir, program.command, Release::kNever);
    ASSERT_TRUE(run.held) << run.err;
    EXPECT_FALSE(run.released);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(mlx::test::ReadBytes(dir / "hello.EXE"), kOldProgram);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"hello.EXE", "hello.mxs"}));
    // mlxkit.exe names the system's reason behind its message (mlxkit32.exe
    // shows its designed box, silenced here by /S).
    if (program.command[1] == "compile") {
      EXPECT_NE(run.err.find("(hello.EXE): Sharing violation\n"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
