// Runs a native command as a test's child process: arguments, directory,
// environment, a file-size limit, and its exit status and output.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scratch.h"

namespace mlx::test {

struct Command {
  std::filesystem::path program;
  std::vector<std::string> args;                           // behind the program name
  std::filesystem::path cwd;                               // empty: the test's own
  std::vector<std::pair<std::string, std::string>> env{};  // set for the child
  // RLIMIT_FSIZE: a write past it fails with EFBIG, as on a full disk, once
  // SIGXFSZ is ignored (by the program itself, or with
  // `ignore_file_size_signal`), and otherwise ends the program.
  std::optional<size_t> file_size_limit{};
  bool ignore_file_size_signal = false;
};

struct ProcessResult {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
};

ProcessResult RunCommand(const Command& command);

// `built`, a path the build compiled in, unless the environment variable
// `variable` names another: scripts/test runs the command tests again as an
// unprivileged user from copies that user can reach.
const char* BuiltPath(const char* variable, const char* built);

// Every file and directory below `dir` (hidden ones too), name -> bytes,
// "<dir>", "<link to TEXT>" or "<special>" (a FIFO, device or socket, not
// opened).
std::map<std::string, std::string> Snapshot(const std::filesystem::path& dir);

std::string ReadBytes(const std::filesystem::path& path);  // empty when missing
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);

}  // namespace mlx::test
