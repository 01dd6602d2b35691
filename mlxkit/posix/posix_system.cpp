// The mlxkit command's system on POSIX.
#include "mlxkit/posix/posix_system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mlxkit/posix/interrupt_cleanup.h"
#include "mlxkit/posix/posix_host.h"
#include "mlxkit/posix/small_file.h"
#include "mlxkit/posix/system_calls.h"

namespace mlx::kit {
namespace {

void WriteAll(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// A regular file read with pread(2), closed with the object.
class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~PosixInputFile() override { close(fd_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  uint64_t Size() const override { return size_; }

  bool ReadAt(uint8_t* to, size_t size, uint64_t offset, int& cause) override {
    while (size > 0) {
      const ssize_t n = pread(fd_, to, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        cause = n < 0 ? errno : kCauseShrank;
        return false;
      }
      to += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

std::string PosixSystem::SystemErrorText(int code) const { return std::strerror(code); }

void PosixSystem::Out(std::string_view text) { WriteAll(stdout, text); }
void PosixSystem::Err(std::string_view text) { WriteAll(stderr, text); }

PathSyntax PosixSystem::Paths() const { return {"/", PATH_MAX - 1}; }

EnvironmentValue PosixSystem::PasswordFromEnvironment(const char* name, std::string& bytes) {
  const char* value = std::getenv(name);
  if (value == nullptr) return EnvironmentValue::kMissing;
  bytes = value;
  return EnvironmentValue::kTaken;
}

bool PosixSystem::ReadSmallFile(const char* path, size_t limit, bool streams_too,
                                std::string& bytes, int& cause) {
  return kit::ReadSmallFile(path, limit, streams_too, bytes, cause);
}

PosixSystem::PosixSystem() {
  // A write past the file-size limit (ulimit -f) fails with EFBIG and is
  // reported with its cause, the temporary output removed, instead of
  // SIGXFSZ ending the process without a word.
  signal(SIGXFSZ, SIG_IGN);
}

// Two names of one regular file: the same path written otherwise, a hard
// link, a symbolic link. A terminal or a pipe that two names reach (the
// password from /dev/stdin, the output to /dev/stdout) is no file to lose.
bool PosixSystem::SameFile(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && S_ISREG(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool PosixSystem::SizeOf(const char* path, uint64_t& size) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

std::unique_ptr<InputFile> PosixSystem::OpenInput(const char* path, int& cause) {
  // A regular file only, and no wait on a FIFO.
  const int fd = OpenForReadingWithoutWait(RealSystemCalls(), path, false, cause);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    cause = errno;
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixInputFile>(fd, static_cast<uint64_t>(st.st_size));
}

std::unique_ptr<OperationHost> PosixSystem::MakeOperationHost(
    std::span<const LauncherTemplate> templates) {
  return std::make_unique<PosixHost>(templates);
}

void PosixSystem::CleanUpOnInterrupt() { RemoveTemporaryOnInterrupt(); }

namespace {

// All that `fd` gives until its end.
std::string ReadToEnd(int fd) {
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

// git -C FOLDER describe --tags --long, found on PATH; its standard output
// and standard error read through pipes (the output is a line, its messages
// a few: the one read first cannot fill the other's pipe).
bool PosixSystem::DescribeGitTags(const std::string& folder, std::string& output,
                                  std::string& error) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot start git: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    error = std::string("cannot start git: ") + std::strerror(errno);
    close(out_pipe[0]);
    close(out_pipe[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  const std::string where = folder.empty() ? std::string(".") : folder;
  const char* const argv[] = {"git", "-C", where.c_str(), "describe", "--tags", "--long", nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char* const*>(argv),
                                   environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    error = std::string("cannot start git: ") + std::strerror(spawned);
    return false;
  }
  output = ReadToEnd(out_pipe[0]);
  std::string messages = ReadToEnd(err_pipe[0]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  while (!messages.empty() && (messages.back() == '\n' || messages.back() == '\r'))
    messages.pop_back();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) messages = "git is not installed";
  error = messages.empty() ? std::string("git describe failed") : messages;
  return false;
}

bool PosixSystem::ErrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// A small pool: as many threads as cores (at most the held-name table's
// slots, one kept for this thread), each taking the next job; the signals
// taken by a waiter thread meanwhile (RunWithInterruptsWaited).
void PosixSystem::RunJobs(size_t count, const std::function<void(size_t)>& job,
                          const std::function<void(size_t)>& finished) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads = std::min<size_t>({count, cores, kHeldNamesMax - 1});
  if (threads <= 1) {
    CommandSystem::RunJobs(count, job, finished);
    return;
  }
  FreezeUmask();
  std::atomic<size_t> next{0};
  std::mutex finishing;
  RunWithInterruptsWaited([&] {
    std::vector<std::thread> pool;
    for (size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
          job(i);
          const std::lock_guard<std::mutex> lock(finishing);
          finished(i);
        }
      });
    }
    for (auto& thread : pool) thread.join();
  });
}

}  // namespace mlx::kit
