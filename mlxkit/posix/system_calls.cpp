// SystemCalls forwarded to the kernel.
#include "mlxkit/posix/system_calls.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "mlxkit/command/message_lines.h"

namespace mlx::kit {

int SystemCalls::Open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }

// mkostemp replaces the trailing XXXXXX of `name_template` in place with the name it created;
// O_CLOEXEC keeps the descriptor out of processes spawned later, such as git.
int SystemCalls::CreateTemporary(char* name_template) { return mkostemp(name_template, O_CLOEXEC); }

ssize_t SystemCalls::ReadAt(int fd, void* to, size_t size, off_t offset) {
  return pread(fd, to, size, offset);
}

ssize_t SystemCalls::Write(int fd, const void* data, size_t size) { return write(fd, data, size); }

int SystemCalls::Sync(int fd) { return fsync(fd); }

int SystemCalls::Rename(const char* from, const char* to) { return rename(from, to); }

int SystemCalls::Unlink(const char* path) { return unlink(path); }

int SystemCalls::Close(int fd) { return close(fd); }

// A null destination offset makes the kernel write at the output's current file position and
// advance it; `from_offset` is advanced by the bytes copied.
ssize_t SystemCalls::CopyRange(int from, off_t* from_offset, int to, size_t size) {
  return copy_file_range(from, from_offset, to, nullptr, size, 0);
}

// True when /proc/self/fd exists (LinkOpenFile's first route), else when the effective
// capabilities hold CAP_DAC_READ_SEARCH, which linkat with AT_EMPTY_PATH needs; a failing capget
// counts as false.
bool SystemCalls::CanLinkOpenFile() {
  struct stat st {};
  if (stat("/proc/self/fd", &st) == 0 && S_ISDIR(st.st_mode)) return true;
  // glibc has no wrapper for capget; the raw call needs no library.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_DAC_READ_SEARCH)].effective & CAP_TO_MASK(CAP_DAC_READ_SEARCH)) != 0;
}

int SystemCalls::LinkOpenFile(int fd, const char* path) {
  // Holds "/proc/self/fd/" (14 bytes), the digits of any int and the terminator.
  char proc_path[32];
  std::snprintf(proc_path, sizeof proc_path, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc_path, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0) return 0;
  // Only a missing /proc path tries the second route; any other error returns -1 with errno kept.
  if (errno != ENOENT) return -1;
  // No /proc: AT_EMPTY_PATH links the descriptor itself (a privileged call).
  return linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH);
}

// One instance for the process, built on the first call.
SystemCalls& RealSystemCalls() {
  static SystemCalls calls;
  return calls;
}

int FileKindCause(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return 0;
    case S_IFDIR:
      return EISDIR;
    case S_IFIFO:
      return kCauseFifo;
    case S_IFCHR:
      return kCauseCharacterDevice;
    case S_IFBLK:
      return kCauseBlockDevice;
    case S_IFSOCK:
      return kCauseSocket;
    default:
      return kCauseOtherKind;
  }
}

int OpenForReadingWithoutWait(SystemCalls& calls, const char* path, bool streams_too, int& cause) {
  // O_NONBLOCK lets a FIFO without a writer open at once instead of blocking; O_NOCTTY keeps a
  // terminal from becoming the controlling terminal.
  const int fd = calls.Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    cause = errno;
    // A socket cannot be opened at all (ENXIO); say what it is instead.
    struct stat st {};
    if (cause == ENXIO && stat(path, &st) == 0) cause = FileKindCause(st.st_mode);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    cause = errno;
    calls.Close(fd);
    return -1;
  }
  const bool stream = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
  if (!S_ISREG(st.st_mode) && !(streams_too && stream)) {
    cause = FileKindCause(st.st_mode);
    calls.Close(fd);
    return -1;
  }
  // Blocking is restored after the open, so later reads wait for data instead of failing with
  // EAGAIN.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    cause = errno;
    calls.Close(fd);
    return -1;
  }
  // Success leaves `cause` at 0.
  cause = 0;
  return fd;
}

}  // namespace mlx::kit
