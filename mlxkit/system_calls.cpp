// SystemCalls forwarded to the kernel.
#include "mlxkit/system_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace mlx::kit {

// Each member passes its arguments straight to the call of the same name, so the result and errno
// are the kernel's own.
int SystemCalls::Open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

ssize_t SystemCalls::ReadAt(int fd, void* to, size_t size, off_t offset) {
  return pread(fd, to, size, offset);
}

ssize_t SystemCalls::Write(int fd, const void* data, size_t size) { return write(fd, data, size); }

int SystemCalls::Sync(int fd) { return fsync(fd); }

int SystemCalls::Rename(const char* from, const char* to) { return rename(from, to); }

int SystemCalls::Unlink(const char* path) { return unlink(path); }

int SystemCalls::Close(int fd) { return close(fd); }

ssize_t SystemCalls::CopyRange(int from, off_t* from_offset, int to, size_t size) {
  // A null destination offset makes the copy write at `to`'s file position; `*from_offset` moves
  // on by the count copied.
  return copy_file_range(from, from_offset, to, nullptr, size, 0);
}

int SystemCalls::LinkOpenFile(int fd, const char* path) {
  // 32 bytes hold "/proc/self/fd/", the digits of any int and the terminating zero.
  char proc_path[32];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  // AT_SYMLINK_FOLLOW makes linkat link the file that the /proc entry points at, not the entry
  // itself.
  if (linkat(AT_FDCWD, proc_path, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 0;
  // Only ENOENT leads to the AT_EMPTY_PATH attempt; any other error, an existing `path` included,
  // is returned as it is.
  if (errno != ENOENT) return -1;
  // No /proc: AT_EMPTY_PATH links the descriptor itself (a privileged call).
  return linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
}

SystemCalls& RealSystemCalls() {
  // One instance shared by every caller, made on the first call.
  static SystemCalls calls;
  return calls;
}

}  // namespace mlx::kit
