// A compiled program in a folder of any name: plain ASCII, code page 932
// with a 0x5C trail byte, and names the ANSI code page cannot hold (Korean,
// an emoji, a mix). The interpreter beside the program, and once found on the
// search path in a folder of the same kind, is started with a program path
// that names the program: the fixture interpreter opens it and reads the
// script back through its trailer. Names the code page holds give the same
// command line as always, byte for byte; the others go by their short form.
//
// These programs are started with wine itself rather than the bench's helper,
// whose requests carry code page 932 text only; the search path comes from
// WINEPATH, which Wine prepends to PATH from UTF-8.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "wine_support.h"
#include "winetest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using winetest::CrossBin;
using winetest::ScratchDir;

const char kScript[] = "echo folders\r\n";

// "Z:\a\b" for /a/b, in UTF-8.
std::string WinPathUtf8(const fs::path& path) {
  std::string text = "Z:";
  text += path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// Runs `wine program args` on the bench's prefix with `extra` in the
// environment; the program's exit status, or -1 when it did not end within a
// minute (a box nobody answers) and was killed.
int RunWine(const fs::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& extra, const fs::path& log) {
  std::vector<std::string> argv_store = {"wine", program.string()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  // The bench's environment without the names `extra` sets, then `extra`.
  std::vector<std::string> env_store;
  for (const std::string& entry : winetest::WineEnvironment()) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.rfind(name, 0) == 0;
    if (!replaced) env_store.push_back(entry);
  }
  env_store.insert(env_store.end(), extra.begin(), extra.end());
  std::vector<char*> argv, envp;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "wine", &files, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool IsPlainAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E || c == '?') {
      return false;
    }
  }
  return true;
}

// Everything up to the last backslash.
std::string Directory(const std::string& path) { return path.substr(0, path.rfind('\\')); }

TEST(Folders, AnyNameStartsTheInterpreterWithAPathThatNamesTheProgram) {
  struct Row {
    const char* what;
    std::string name;  // UTF-8, used for the program's folder and the search path's
    bool in_code_page;
  };
  // No association: the interpreter is beside the program or on the path.
  winetest::EditRegistry({winetest::DeleteKey(winetest::Root::ClassesRoot, ".MXS")});
  const Row rows[] = {
      {"ascii", "plain dir", true},
      {"cp932 with a 0x5C trail byte", "表 ソフト", true},
      {"korean", "한글 dir", false},
      {"emoji", "emoji \U0001F600", false},
      {"mix", "表 한글 \U0001F600", false},
  };
  for (const Row& row : rows) {
    for (const bool on_path : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (on_path ? ", interpreter on the search path"
                                                    : ", interpreter beside the program"));
      std::string case_dir = std::string(row.what).substr(0, 5);
      case_dir += on_path ? "-p" : "-b";
      const fs::path root = ScratchDir() / case_dir;
      fs::remove_all(root);
      const fs::path program = root / row.name / "hello.EXE";
      const fs::path interpreter =
          on_path ? root / "bin" / row.name / "MARLIX32.EXE" : root / row.name / "MARLIX32.EXE";
      fs::create_directories(program.parent_path());
      fs::create_directories(interpreter.parent_path());
      mlx::launcher_test::WriteBytes(
          program, mlx::launcher_test::MakeCompiledProgram(
                       mlx::launcher_test::ReadBytes(CrossBin() / "mlxstb32.exe"), kScript, ""));
      fs::copy_file(CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE", interpreter);
      const fs::path record = root / "record.txt";
      std::vector<std::string> env = {"MLX_FIXTURE_RECORD=" + WinPathUtf8(record)};
      if (on_path) env.push_back("WINEPATH=" + WinPathUtf8(interpreter.parent_path()));

      const int status = RunWine(program, {"a", "b"}, env, root / "wine.log");
      EXPECT_EQ(status, 0) << "a box was shown, or the interpreter failed";
      const auto fields = mlx::launcher_test::ReadRecord(record);
      ASSERT_TRUE(fields.has_value()) << "garbled record";
      ASSERT_FALSE(fields->empty()) << "the interpreter did not run";
      EXPECT_EQ(fields->at("status"), "ok") << "the program path names no compiled program";
      EXPECT_EQ(fields->at("script"), kScript);
      EXPECT_EQ(fields->at("arguments"), "a b");
      const std::string& line = fields->at("command_line");
      const std::string& received = fields->at("program");
      if (row.in_code_page) {
        // Exactly as always: the interpreter's path (quoted, it has a blank),
        // the program's, the arguments.
        std::string want = "\"";
        want += winetest::WinPath(interpreter);
        want += "\" ";
        want += winetest::WinPath(program);
        want += " a b";
        EXPECT_TRUE(winetest::SameBytes(want, line));
      } else {
        // Short forms: plain ASCII without blanks, so nothing is quoted.
        EXPECT_TRUE(IsPlainAscii(received)) << received;
        EXPECT_EQ(received.find(' '), std::string::npos) << received;
        const std::string interpreter_path = line.substr(0, line.find(' '));
        EXPECT_TRUE(IsPlainAscii(interpreter_path)) << line;
        EXPECT_EQ(line, interpreter_path + " " + received + " a b");
        if (!on_path) {
          EXPECT_EQ(interpreter_path, Directory(received) + "\\MARLIX32.EXE") << line;
        }
      }
    }
  }
}

}  // namespace
