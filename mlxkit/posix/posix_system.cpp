// The mlxkit command's system on POSIX.
#include "mlxkit/posix/posix_system.h"

#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace mlx::kit
