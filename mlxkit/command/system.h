// What the mlxkit command needs of the system it runs on. The command
// (cli.cpp, seal_command.cpp, branding.cpp) is the same on every system; a
// host gives it this interface: the POSIX host for Linux (mlxkit/posix), the
// Windows host for mlxkit.exe (mlxkit/windows).
//
// Paths and texts cross this interface as UTF-8 on Windows and as the bytes
// they are on POSIX; a host converts where its calls take another form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mlxkit/command/message_lines.h"
#include "mlxkit/command/naming.h"
#include "mlxkit/command/templates.h"
#include "packaging/host.h"

namespace mlx::kit {

// The operations' host on this system, which keeps the cause of the call
// that failed last. Its outputs are placed as the operations' are: written
// beside the output, flushed, renamed over it when complete.
class OperationHost : public PackagingHost, public FailureCauses {
 public:
  virtual ~OperationHost() = default;
};

// A file opened for reading whole, at any offset: a program to inspect or seal.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // The size at opening.
  virtual uint64_t Size() const = 0;
  // Exactly `size` bytes at `offset`; false on an error or an early end,
  // with its cause.
  virtual bool ReadAt(uint8_t* to, size_t size, uint64_t offset, int& cause) = 0;
};

enum class EnvironmentValue {
  kTaken,
  kMissing,           // the variable is not set
  kNotExpressible,    // a character with no form in the code page of passwords
};

class CommandSystem : public ErrorTexts {
 public:
  virtual ~CommandSystem() = default;

  // Standard output and standard error, UTF-8 text.
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;

  virtual PathSyntax Paths() const = 0;

  // The bytes of a password given in the environment variable `name`: the
  // value's bytes on POSIX; on Windows its text in the ANSI code page, as
  // a password typed into mlxkit32.exe's dialog comes.
  virtual EnvironmentValue PasswordFromEnvironment(const char* name, std::string& bytes) = 0;

  // Reads at most `limit` bytes of a regular file into `bytes`; with
  // `streams_too` also of a pipe or device (a password given as
  // /dev/stdin), which must then give at least one byte. False with `cause`
  // set when it cannot be opened or read, or is of another kind. A caller
  // that must tell a file larger than its limit apart asks for one byte more.
  virtual bool ReadSmallFile(const char* path, size_t limit, bool streams_too, std::string& bytes,
                             int& cause) = 0;

  // Whether two paths name one file (the same path written otherwise, a
  // link); false when either does not exist.
  virtual bool SameFile(const char* a, const char* b) = 0;
  // The size of the file `path` names; false when it cannot be looked at.
  virtual bool SizeOf(const char* path, uint64_t& size) = 0;

  // A regular file opened for reading; null with `cause` set otherwise.
  virtual std::unique_ptr<InputFile> OpenInput(const char* path, int& cause) = 0;

  // The host of an operation over this system's files, with `templates`.
  virtual std::unique_ptr<OperationHost> MakeOperationHost(
      std::span<const LauncherTemplate> templates) = 0;

  // Posts `body` to the HTTP or HTTPS `url` as `content_type` and puts the
  // answer's body in `answer`, giving up after `timeout_seconds` in all.
  // False with `why` (the transport's reason, or "HTTP status N" for an
  // answer other than 200). A system without an HTTP client says so.
  virtual bool HttpPost(const char* url, const char* content_type, std::span<const uint8_t> body,
                        long timeout_seconds, std::vector<uint8_t>& answer, std::string& why) {
    static_cast<void>(url);
    static_cast<void>(content_type);
    static_cast<void>(body);
    static_cast<void>(timeout_seconds);
    static_cast<void>(answer);
    why = "this build of mlxkit has no HTTP client for time stamps";
    return false;
  }

  // From now on an interrupt (Ctrl+C, a signal, the console closing) removes
  // the temporary output of the run before the process ends.
  virtual void CleanUpOnInterrupt() = 0;

  // What `git describe --tags --long` prints when run in `folder` (a prefix
  // as FolderOf gives it; empty: the current folder). False with the reason
  // (git's own message, or why git did not run) otherwise.
  virtual bool DescribeGitTags(const std::string& folder, std::string& output,
                               std::string& error) {
    static_cast<void>(folder);
    static_cast<void>(output);
    error = "this build of mlxkit does not run git";
    return false;
  }

  // Whether standard error is a terminal (a console on Windows), where a
  // build shows a progress line instead of a line for each program.
  virtual bool ErrIsTerminal() { return false; }

  // Runs job(0) to job(count - 1), each once, on as many threads as the
  // system lends a build; finished(i) follows job i, one call at a time, in
  // the order the jobs end. Each job uses hosts of its own. This default
  // runs them one after another.
  virtual void RunJobs(size_t count, const std::function<void(size_t)>& job,
                       const std::function<void(size_t)>& finished) {
    for (size_t i = 0; i < count; ++i) {
      job(i);
      finished(i);
    }
  }
};

}  // namespace mlx::kit
