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
  // As mkostemp(3) with O_CLOEXEC: fills in the "XXXXXX" that ends
  // `name_template` with a name no file has, and creates that file (mode
  // 0600, open for reading and writing).
  virtual int CreateTemporary(char* name_template);
  virtual ssize_t ReadAt(int fd, void* to, size_t size, off_t offset);
  virtual ssize_t Write(int fd, const void* data, size_t size);
  virtual int Sync(int fd);
  virtual int Rename(const char* from, const char* to);
  virtual int Unlink(const char* path);
  virtual int Close(int fd);
  // copy_file_range(2) from `*from_offset` of `from` to the file position of
  // `to`, which it advances.
  virtual ssize_t CopyRange(int from, off_t* from_offset, int to, size_t size);
  // Whether LinkOpenFile can work in this process, asked before an unnamed
  // file is written: /proc is mounted, or the process holds
  // CAP_DAC_READ_SEARCH (which linkat's AT_EMPTY_PATH needs).
  virtual bool CanLinkOpenFile();
  // Gives the open file `fd` (made with O_TMPFILE) the name `path`, which
  // must not exist: linkat(2) through /proc/self/fd, or by AT_EMPTY_PATH
  // where /proc is not mounted.
  virtual int LinkOpenFile(int fd, const char* path);
};

// The calls themselves.
SystemCalls& RealSystemCalls();

// Opens `path` for reading without waiting: O_NONBLOCK keeps a FIFO without
// a writer (or a device) from holding the open, and is cleared again once
// fstat has shown what the file is. A regular file is kept; with
// `streams_too`, so are a FIFO, a pipe and a character device (a password
// given as /dev/stdin). Anything else is closed again. Returns the
// descriptor, or -1 with `cause` set (an errno value or a FileKindCause).
int OpenForReadingWithoutWait(SystemCalls& calls, const char* path, bool streams_too, int& cause);

// Why a file that exists is not one the command reads or replaces: the
// errno value for a directory, else the file's kind as a cause of
// mlxkit/message_lines.h. 0 for a regular file.
int FileKindCause(mode_t mode);

}  // namespace mlx::kit
