// Child processes for the command tests.
#include "command_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace mlx::test {

namespace fs = std::filesystem;

// Reads in 64 KiB blocks until fread returns 0. A file that cannot be opened gives the same empty
// string as an empty file.
std::string ReadBytes(const fs::path& path) {
  std::string bytes;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return bytes;
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) bytes.append(buffer, n);
  std::fclose(in);
  return bytes;
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, std::string> Snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  // The map is ordered by relative name, so two snapshots compare equal only when they hold the
  // same names with the same contents.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // lexically: fs::relative would name a link by the file it points to.
    const std::string name = entry.path().lexically_relative(dir).string();
    // Only regular files are read: opening a FIFO would wait for a writer.
    switch (entry.symlink_status().type()) {
      case fs::file_type::regular:
        files[name] = ReadBytes(entry.path());
        break;
      case fs::file_type::directory:
        files[name] = "<dir>";
        break;
      case fs::file_type::symlink:
        files[name] = "<link to " + fs::read_symlink(entry.path()).string() + ">";
        break;
      default:
        files[name] = "<special>";
        break;
    }
  }
  return files;
}

// Returns built when the variable is unset or set to an empty string.
const char* BuiltPath(const char* variable, const char* built) {
  const char* moved = std::getenv(variable);
  return moved != nullptr && *moved != '\0' ? moved : built;
}

ProcessResult RunCommand(const Command& command) {
  const fs::path out_file =
      fs::temp_directory_path() / ("mlxkit-test-out-" + std::to_string(getpid()));
  const fs::path err_file =
      fs::temp_directory_path() / ("mlxkit-test-err-" + std::to_string(getpid()));
  // argv_store owns the strings and argv points into them, so argv_store must outlive the execve
  // below; the forked child gets a copy of this memory, so the pointers still hold there.
  std::vector<std::string> argv_store{command.program.string()};
  argv_store.insert(argv_store.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's environment, built here: after fork only calls that are safe
  // in a copy of a threaded process may run, and setenv allocates.
  std::vector<std::string> env_store;
  // An inherited entry is dropped when command.env names the same variable, and command.env is
  // appended afterwards. For example, inherited PATH=/bin with env {"PATH", "/x"} leaves only
  // PATH=/x.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(command.env.begin(), command.env.end(),
                                      [&name](const auto& v) { return v.first == name; });
    if (!replaced) env_store.push_back(entry);
  }
  for (const auto& [name, value] : command.env) env_store.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  // If fork fails (pid < 0), no child runs: the status stays -1 and the output reads find no
  // files.
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: only calls that are safe after fork, then exec.
    if (!command.cwd.empty() && chdir(command.cwd.c_str()) != 0) _exit(126);
    if (command.file_size_limit) {
      // The soft and hard limits are both set to the same value.
      const rlimit limit{*command.file_size_limit, *command.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, command.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
    }
    // O_TRUNC clears output left in these files by an earlier run of the same process.
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null = open("/dev/null", O_RDONLY);
    // 126 tells "could not set up" apart from 127, "could not exec".
    if (out < 0 || err < 0 || null < 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(err, 2);
    // execve takes argv[0] as a path and does no PATH search, so program must name the file
    // itself.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ProcessResult result;
  int status = 0;
  // Only a normal exit sets the status. A child ended by a signal, such as SIGXFSZ under the
  // file-size limit, keeps -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  // The files are read only after waitpid, so they hold everything the child wrote.
  result.out = ReadBytes(out_file);
  result.err = ReadBytes(err_file);
  fs::remove(out_file);
  fs::remove(err_file);
  return result;
}

}  // namespace mlx::test
