// The system calls behind PosixHost's files and output placement, as one
// interface: the command uses the real calls; a test puts a double in front
// of them to record their order or to hold a run at a chosen call.
#pragma once

#include <sys/types.h>

namespace mlx::kit {

class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  // As open(2), pread(2), write(2), fsync(2), rename(2), unlink(2), close(2):
  // the result and errno of the call. Interrupted calls are not retried here.
  virtual int Open(const char* path, int flags, mode_t mode);
  virtual ssize_t ReadAt(int fd, void* to, size_t size, off_t offset);
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Sync(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int Close(int fd);
  // copy_file_range(2) from `*from_offset` of `from` to the file position of
  // `to`, which it advances.
  virtual ssize_t CopyRange(int from, off_t* from_offset, int to, size_t size);
  // Gives the open file `fd` (made with O_TMPFILE) the name `path`, which
  // must not exist: linkat(2) through /proc/self/fd, or by AT_EMPTY_PATH
  // where /proc is not mounted.
  virtual int LinkOpenFile(int fd, const char* path);
};

// The calls themselves.
SystemCalls& RealSystemCalls();

}  // namespace mlx::kit
