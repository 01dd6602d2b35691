// The compile and recompile operations' host over POSIX files: the native
// binding behind mlxkit and the benchmarks.
//
// Files go through open/read/write/lseek; an output is written to a new file
// beside it and renamed over it when complete. The operations move 16 KiB at
// a time, and a system call per 16 KiB costs more than the bytes it moves:
// so the input is read from a mapping of the file (falling back to read(2)
// where it cannot be mapped), and the output is written behind in blocks of
// 1 MiB (the fastest size measured here). Held-back writes go out when a block is full and whenever
// the operation flushes at the end of a part, so each failure still meets its part's message. A
// mapped input that shrinks while it is read (SIGBUS) fails the read instead of the process.
// Templates are byte arrays, looked up by resource id. What the user is told goes through
// MessageLines (mlxkit/message_lines.h).
#pragma once

#include <memory>
#include <span>

#include "mlxkit/templates.h"
#include "packaging/host.h"

namespace mlx::kit {

class PosixHost : public PackagingHost {
 public:
  // Output bytes held back before one write(2).
  static constexpr size_t kWriteBlock = 1024 * 1024;

  explicit PosixHost(std::span<const LauncherTemplate> templates) : templates_(templates) {}
  virtual ~PosixHost();

  uint8_t* LockWorkBuffer(size_t size) override;
  void FreeWorkBuffer() override;
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override;
  // Regular files only: a directory or a device counts as not openable.
  FileHandle OpenForReading(const char* path) override;
  // Positions beyond 32 bits are reported as INT32_MAX: callers look only
  // for failure and for position 0.
  int32_t Seek(FileHandle file, int32_t offset, SeekOrigin origin) override;
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override;
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override;
  bool FlushWrites(FileHandle file) override;
  // Writes out what is held for an output first.
  void Close(FileHandle file) override;
  // ".mlxXXXXXX" in the output's directory (up to its last '/'), created
  // exclusively with mode 0666 less the umask, as any new file.
  FileHandle CreateTemporaryBeside(const char* output_path, char (&temp_path)[kPathStore]) override;
  bool PutInPlace(const char* temp_path, const char* output_path) override;
  void RemoveFile(const char* path) override;
  CharStepper Stepper() override { return NextCp932Char; }

 private:
  // One mapped input and one output written behind at a time; any other
  // file goes straight through.
  struct MappedInput {
    FileHandle file = kNoFile;
    const uint8_t* data = nullptr;  // null for an empty file
    uint64_t size = 0;              // when it was mapped
    uint64_t position = 0;
  };
  struct WriteBehind {
    FileHandle file = kNoFile;
    std::unique_ptr<uint8_t[]> data;
    size_t fill = 0;
  };

  bool MapInput(FileHandle file, uint64_t size);
  void UnmapInput();
  bool WriteHeld();

  std::span<const LauncherTemplate> templates_;
  std::unique_ptr<uint8_t[]> buffer_;
  MappedInput input_;
  WriteBehind writer_;
};

}  // namespace mlx::kit
