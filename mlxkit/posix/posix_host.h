// The compile and recompile operations' host over POSIX files: the native
// binding behind mlxkit and the benchmarks.
//
// Memory stays bounded whatever the file sizes: the input is read ahead
// and the output written behind in blocks (mlxkit/command/buffered_files.h,
// over pread(2) and write(2)), and a body that passes unchanged goes from
// file to file inside the kernel (copy_file_range), falling back to the
// read/write loop where the kernel or the file system refuses.
//
// The output is written into an unnamed file in its directory (O_TMPFILE)
// where the file system allows and the process can give it a name later
// (asked before anything is written), else into a named temporary file
// there. It is flushed to disk, given its name and renamed over the output
// only when complete, and the directory is flushed after: a crash, a power
// cut or a SIGKILL leaves the old output or the complete new one, and no
// temporary file where O_TMPFILE works.
//
// An output that is a symbolic link is followed, as cp does: the file the
// link names is replaced (or created, for a dangling link), the link stays.
// An existing output keeps its mode, and its owner and group where the
// process may give them (root can; anyone may keep a group of their own).
// An existing directory, socket or block device is refused; a character
// device or a FIFO (-o /dev/null, a pipe) is written into directly, never
// replaced, with no temporary file; a FIFO that nobody reads is refused rather
// than waited on. An output that names one of the process's open streams
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or the file standard output is
// open on) is written into that stream where it stands, whatever it is: a log
// that standard output appends to keeps what it had.
//
// Inputs are regular files only, opened without waiting (a FIFO without a
// writer would otherwise hold the open). Each failing call keeps its cause
// (LastCause), which MessageLines (mlxkit/message_lines.h) puts behind the
// message. Templates are byte arrays, looked up by resource id.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <span>
#include <string>

#include "mlxkit/command/buffered_files.h"
#include "mlxkit/command/message_lines.h"
#include "mlxkit/command/system.h"
#include "mlxkit/posix/system_calls.h"
#include "mlxkit/command/templates.h"
#include "packaging/host.h"

namespace mlx::kit {

// The process's umask; fixed from FreezeUmask on, which a build calls
// before it starts its threads.
mode_t ProcessUmask();
void FreezeUmask();

class PosixHost : public OperationHost, private RawFileCalls {
 public:
  // Input bytes read ahead by one pread(2).
  static constexpr size_t kReadBlock = BufferedFiles::kReadBlock;
  // Output bytes held back before one write(2).
  static constexpr size_t kWriteBlock = BufferedFiles::kWriteBlock;

  explicit PosixHost(std::span<const LauncherTemplate> templates,
                     SystemCalls& calls = RealSystemCalls())
      : templates_(templates), calls_(calls), files_(*this) {}
  ~PosixHost() override;
  PosixHost(const PosixHost&) = delete;
  PosixHost& operator=(const PosixHost&) = delete;

  uint8_t* LockWorkBuffer(size_t size) override;
  void FreeWorkBuffer() override;
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override;
  // Regular files only: a directory, a FIFO or a device counts as not
  // openable. The size at opening is the file's size for Seek and Read.
  FileHandle OpenForReading(const char* path) override;
  int64_t Seek(FileHandle file, int64_t offset, SeekOrigin origin) override;
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override;
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override;
  // The input's size at opening (as Seek and Read see it); any other
  // file's as fstat(2) gives it.
  bool FileSize(FileHandle file, uint64_t& size) override;
  bool FlushWrites(FileHandle file) override;
  // From the input, at its position, to the output being written: unchanged
  // bytes with copy_file_range(2) (CopyBetweenFiles), scrambled ones through
  // the read-ahead block, transformed where they were read.
  uint32_t MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit, BodyChange change,
                          uint8_t& key) override;
  // Writes out what is held for an output first. The temporary output
  // stays open until it is put in place or removed (an unnamed file would
  // be gone with its last descriptor).
  void Close(FileHandle file) override;
  // ".mlxXXXXXX" in the directory (up to its last '/') of the file the
  // output names once links are followed, with the mode, owner and group of
  // that file if it exists, else mode 0666 less the umask, as any new file:
  // the name an unnamed file gets when it is put in place, or a named file
  // made by mkostemp(3) (ENAMETOOLONG when that name would be PATH_MAX
  // bytes or more). For a character device or a FIFO, the output
  // itself, opened for writing (`temp_path` is then the output's path).
  FileHandle CreateTemporaryBeside(const char* output_path, std::string& temp_path) override;
  // Flushes the file to disk, names it if unnamed, renames it over the
  // file the output names, then flushes the directory. An output written
  // directly is only closed.
  bool PutInPlace(const char* temp_path, const char* output_path) override;
  // A temporary output is removed; an output written directly is only
  // closed.
  void RemoveFile(const char* path) override;
  // A POSIX path is bytes.
  CharStepper Stepper() override { return NextByte; }

  // The cause of the last call that failed (mlxkit/message_lines.h).
  int LastCause() const override { return cause_; }
  // strerror(3).
  std::string SystemErrorText(int code) const override;

 private:
  // The output being placed, beside the write-behind file that BufferedFiles
  // follows (its descriptor).
  struct Placement {
    bool unnamed = false;  // O_TMPFILE: no name until it is put in place
    bool direct = false;   // the output itself (a device or FIFO), not a temporary
    std::string path;
    std::string target;    // the file it replaces, links followed
  };

  // RawFileCalls: pread(2) and write(2) repeated when interrupted, lseek(2),
  // copy_file_range(2).
  int64_t ReadAt(FileHandle file, uint8_t* to, size_t size, uint64_t offset,
                 int& cause) override;
  size_t WriteAll(FileHandle file, const uint8_t* data, size_t size, int& cause) override;
  uint64_t PositionOf(FileHandle file) override;
  int NegativeSeekCause() const override;
  bool CopyBetweenFiles(FileHandle from, uint64_t offset, uint32_t size, FileHandle to,
                        uint32_t& copied) override;

  int CreateUnnamed(const char* output_path, size_t directory, std::string& temp_path);
  int CreateNamed(size_t directory, std::string& temp_path);
  int OpenDirect(const char* output_path, std::string& temp_path);
  void Follow(int fd, bool unnamed, bool direct, const std::string& temp_path,
              std::string target);
  // The descriptor behind a FileHandle this host gave.
  static int Fd(FileHandle file) { return static_cast<int>(file); }
  bool StartTemporaryName(const std::string& path, std::string& temp_path);
  int Failed(int cause);
  bool IsTemporary(const char* path) const;
  void ForgetTemporary();

  std::span<const LauncherTemplate> templates_;
  SystemCalls& calls_;
  std::unique_ptr<uint8_t[]> buffer_;
  BufferedFiles files_;
  Placement output_;
  uint64_t name_seed_ = 0;
  int cause_ = 0;
};

}  // namespace mlx::kit
