// A SystemCalls double for the host tests: forwards to the real calls,
// records each in order, and fails or stops one on request.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mlxkit/posix/system_calls.h"

namespace mlx::test {

struct SystemCall {
  std::string name;  // "open", "open-unnamed", "mkostemp", "pread", "write", "copy", "fsync", "can-link",
                     // "link", "rename", "unlink", "close"
  int fd = -1;       // the descriptor it acted on or returned
  std::string path;  // the first path, if any
  size_t size = 0;   // bytes written or copied
};

class RecordingCalls : public kit::SystemCalls {
 public:
  std::vector<SystemCall> calls;
  bool refuse_unnamed = false;    // O_TMPFILE fails with EOPNOTSUPP, as on a file system without it
  int copy_error = 0;             // copy_file_range fails with this errno ...
  size_t copy_allowance = 0;      // ... once this many bytes went through it
  int sync_error = 0;             // fsync of a regular file fails with this errno
  int write_error = 0;            // one write fails with this errno (then they work again) ...
  size_t write_allowance = 0;     // ... once this many bytes went through write
  int read_error = 0;             // pread fails with this errno ...
  int reads_allowed = 0;          // ... after this many calls went through
  int rename_error = 0;           // rename fails with this errno
  int link_error = 0;             // naming an unnamed file fails with this errno
  bool cannot_link = false;       // as without /proc and without CAP_DAC_READ_SEARCH
  // Called before each forwarded call with its record; may block or cut a file.
  std::function<void(const SystemCall&)> before;

  int Open(const char* path, int flags, mode_t mode) override {
    const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
    Note({unnamed ? "open-unnamed" : "open", -1, path});
    if (unnamed && refuse_unnamed) return Fail(EOPNOTSUPP);
    const int fd = SystemCalls::Open(path, flags, mode);
    calls.back().fd = fd;
    return fd;
  }
  int CreateTemporary(char* name_template) override {
    Note({"mkostemp", -1, ""});
    const int fd = SystemCalls::CreateTemporary(name_template);
    calls.back().fd = fd;
    calls.back().path = name_template;  // the name it made
    return fd;
  }
  ssize_t ReadAt(int fd, void* to, size_t size, off_t offset) override {
    Note({"pread", fd, ""});
    if (read_error != 0 && reads_allowed-- <= 0) return Fail(read_error);
    return SystemCalls::ReadAt(fd, to, size, offset);
  }
  ssize_t Write(int fd, const void* data, size_t size) override {
    Note({"write", fd, ""});
    if (write_error != 0) {
      if (write_allowance == 0) {
        const int error = write_error;
        write_error = 0;
        return Fail(error);
      }
      size = std::min(size, write_allowance);
    }
    const ssize_t count = SystemCalls::Write(fd, data, size);
    if (write_error != 0 && count > 0) write_allowance -= static_cast<size_t>(count);
    return Moved(count);
  }
  int Sync(int fd) override {
    Note({"fsync", fd, ""});
    if (sync_error != 0 && !IsDirectory(fd)) return Fail(sync_error);
    return SystemCalls::Sync(fd);
  }
  int Rename(const char* from, const char* to) override {
    Note({"rename", -1, from});
    if (rename_error != 0) return Fail(rename_error);
    return SystemCalls::Rename(from, to);
  }
  int Unlink(const char* path) override {
    Note({"unlink", -1, path});
    return SystemCalls::Unlink(path);
  }
  int Close(int fd) override {
    Note({"close", fd, ""});
    return SystemCalls::Close(fd);
  }
  ssize_t CopyRange(int from, off_t* from_offset, int to, size_t size) override {
    Note({"copy", to, ""});
    if (copy_error != 0) {
      if (copy_allowance == 0) return Fail(copy_error);
      size = std::min(size, copy_allowance);
    }
    const ssize_t count = SystemCalls::CopyRange(from, from_offset, to, size);
    if (copy_error != 0 && count > 0) copy_allowance -= static_cast<size_t>(count);
    return Moved(count);
  }
  bool CanLinkOpenFile() override {
    Note({"can-link", -1, ""});
    return !cannot_link && SystemCalls::CanLinkOpenFile();
  }
  int LinkOpenFile(int fd, const char* path) override {
    Note({"link", fd, path});
    if (cannot_link || link_error != 0) return Fail(cannot_link ? EPERM : link_error);
    return SystemCalls::LinkOpenFile(fd, path);
  }

  // The records of one call name, in order.
  std::vector<SystemCall> Named(const std::string& name) const {
    std::vector<SystemCall> found;
    for (const auto& c : calls) {
      if (c.name == name) found.push_back(c);
    }
    return found;
  }

 private:
  void Note(SystemCall call) {
    calls.push_back(std::move(call));
    if (before) before(calls.back());
  }
  ssize_t Moved(ssize_t count) {
    if (count > 0) calls.back().size = static_cast<size_t>(count);
    return count;
  }
  static int Fail(int error) {
    errno = error;
    return -1;
  }
  static bool IsDirectory(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  }
};

}  // namespace mlx::test
