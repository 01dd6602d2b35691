// The compile and recompile operations' host over Windows files: the binding
// behind mlxkit.exe. Paths arrive in UTF-8 and go to the W calls in UTF-16,
// in the long form where they need it (wide_text.h).
//
// Memory stays bounded whatever the file sizes, as in the POSIX host: the
// input is read ahead and the output written behind in blocks
// (mlxkit/command/buffered_files.h, over ReadFile at an offset and
// WriteFile), and a body goes from the input to the output in read-ahead
// blocks, changed where it was read (plain block copies too: the system has
// no copy between two open files).
//
// The output is written into ".mlxXXXXXX" beside it, created exclusively
// and marked for deletion (FileDispositionInfo) while it is written, so that
// a process ended by any means leaves nothing behind where the system
// honours the mark; where it does not, the name is removed on every failure
// and by the console event handler (console_events.h). When complete it is
// flushed (FlushFileBuffers), its mark is cleared and it is renamed over the
// output with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH (a marked
// file must not be renamed: Windows refuses it, Wine keeps it). A process
// killed outright between the clearing and the rename leaves the temporary
// file; a console event waits until the rename is done.
//
// An existing output is probed first by opening it for writing: one that
// this user may not write (read-only, or denied by its security), or that
// another program holds open without sharing, is refused with the system's
// reason and kept as it is, rather than replaced by the rename. A folder
// is refused. A character device or a pipe (NUL, CON, \\.\pipe\...) is
// written into directly, never replaced, with no temporary file; so is the
// file standard output is open on, through standard output's own handle.
//
// Inputs are files on disk only (GetFileType FILE_TYPE_DISK). Each failing
// call keeps GetLastError as its cause (LastCause), which MessageLines puts
// behind the message. Templates are byte arrays, looked up by resource id.
#pragma once

#include <windows.h>

#include <memory>
#include <span>
#include <string>

#include "mlxkit/command/buffered_files.h"
#include "mlxkit/command/system.h"
#include "mlxkit/command/templates.h"

namespace mlx::kit {

class WindowsHost final : public OperationHost, private RawFileCalls {
 public:
  explicit WindowsHost(std::span<const LauncherTemplate> templates)
      : templates_(templates), files_(*this) {}
  ~WindowsHost() override;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  uint8_t* LockWorkBuffer(size_t size) override;
  void FreeWorkBuffer() override;
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override;
  FileHandle OpenForReading(const char* path) override;
  int64_t Seek(FileHandle file, int64_t offset, SeekOrigin origin) override;
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override;
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override;
  bool FileSize(FileHandle file, uint64_t& size) override;
  bool FlushWrites(FileHandle file) override;
  uint32_t MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit, BodyChange change,
                          uint8_t& key) override;
  // Writes out what is held for an output first. The temporary output
  // stays open until it is put in place or removed: closing it would
  // delete it.
  void Close(FileHandle file) override;
  FileHandle CreateTemporaryBeside(const char* output_path, std::string& temp_path) override;
  bool PutInPlace(const char* temp_path, const char* output_path) override;
  void RemoveFile(const char* path) override;
  // UTF-8 paths: a byte of a multi-byte character is never a separator.
  CharStepper Stepper() override { return NextByte; }

  int LastCause() const override { return cause_; }
  std::string SystemErrorText(int code) const override;

 private:
  // The output being placed, beside the write-behind file that BufferedFiles
  // follows (its handle).
  struct Placement {
    bool direct = false;  // the output itself (a device or pipe), not a temporary
    bool marked = false;  // deleted by the system when its handle closes
    std::string path;     // as the operation names it (UTF-8)
    std::wstring wide;    // as the calls take it
    std::wstring target;  // the output it replaces
  };

  static HANDLE Handle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
  static FileHandle Of(HANDLE file) { return reinterpret_cast<FileHandle>(file); }
  int64_t Failed(DWORD error);
  // RawFileCalls: ReadFile on from the file pointer where it already is at
  // the offset, else at the offset; WriteFile until all went;
  // SetFilePointerEx.
  int64_t ReadAt(FileHandle file, uint8_t* to, size_t size, uint64_t offset,
                 int& cause) override;
  size_t WriteAll(FileHandle file, const uint8_t* data, size_t size, int& cause) override;
  uint64_t PositionOf(FileHandle file) override;
  int NegativeSeekCause() const override;
  // `file` taken as the output itself, written where it stands and never
  // replaced: a device, a pipe, or standard output's file.
  FileHandle WriteDirectly(HANDLE file, const char* output_path, std::wstring target,
                           std::string& temp_path);

  HANDLE CreateNamed(const std::string& directory, std::string& temp_path, std::wstring& wide);
  bool Mark(bool deleted);
  bool IsTemporary(const char* path) const;
  void ForgetTemporary();

  std::span<const LauncherTemplate> templates_;
  std::unique_ptr<uint8_t[]> buffer_;
  BufferedFiles files_;
  Placement output_;
  uint64_t name_seed_ = 0;
  int cause_ = 0;
  // Where the file pointer of `read_file_` stands after its last read. A
  // read at an offset on a synchronous handle leaves the pointer after the
  // bytes read, so an input read front to back is read on from the pointer:
  // under Wine a read at an offset costs a request to its server, a plain
  // one does not.
  FileHandle read_file_ = kNoFile;
  uint64_t read_pointer_ = 0;
};

}  // namespace mlx::kit
