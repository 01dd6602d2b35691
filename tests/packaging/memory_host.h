// Files in memory behind the operations' host, with faults on request, and a
// record of every message, write and read the operations made.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compiler/command_line_front_end.h"
#include "packaging/host.h"

namespace mlx::test {

using Bytes = std::vector<uint8_t>;

struct Shown {
  enum Kind { kText, kPath, kCall } kind;
  Message message;   // kText, kPath
  std::string path;  // kPath
  std::string call;  // kCall

  bool operator==(const Shown&) const = default;
};

Shown Text(Message m);
Shown PathMsg(Message m, const std::string& path);
Shown Call(const std::string& call);
std::ostream& operator<<(std::ostream& os, const Shown& s);

struct Transfer {
  std::string path;
  uint32_t size;  // asked for
};

class MemoryHost : public CommandLineHost, public CommandLineFeedback {
 public:
  // The file system: name -> contents. Names compare exactly.
  std::map<std::string, Bytes> files;
  std::map<uint16_t, Bytes> templates;  // resource id -> bytes

  // Faults.
  bool fail_buffer = false;
  TemplateCall fail_template = TemplateCall::kNone;  // this call and the template is missing
  std::optional<size_t> disk_space;  // total bytes that writes may add; then short writes
  int fail_write_call = 0;           // n-th write (from 1) returns kFileError
  int fail_read_call = 0;            // n-th read (from 1) returns kFileError
  int fail_flush_call = 0;           // n-th FlushWrites (from 1) returns false
  std::optional<uint32_t> read_chunk;  // every read yields at most this many bytes
  int shrink_at_read_call = 0;  // before the n-th read (from 1) its file is cut to shrink_to
  size_t shrink_to = 0;
  bool fail_create = false;
  bool fail_file_size = false;  // FileSize fails
  std::optional<uint64_t> reported_size;  // FileSize answers this for every file
  bool fail_put_in_place = false;

  // What happened.
  std::vector<Shown> shown;
  std::vector<Transfer> writes;
  std::vector<Transfer> reads;
  std::vector<std::string> probed;  // IsFileMissing, in order
  bool silent = false;
  bool wait_cursor = false;
  int cursor_changes = 0;
  bool buffer_locked = false;
  std::vector<bool> wait_at_show;     // the wait cursor was set when each was shown
  std::vector<size_t> open_at_show;   // open handles when each was shown

  // Open handles, and temporaries this host made that are still there, for
  // the clean-up checks.
  size_t OpenHandles() const { return open_.size(); }
  std::vector<std::string> Temporaries() const;

  // PackagingHost
  uint8_t* LockWorkBuffer(size_t size) override;
  void FreeWorkBuffer() override;
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override;
  FileHandle OpenForReading(const char* path) override;
  int64_t Seek(FileHandle file, int64_t offset, SeekOrigin origin) override;
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override;
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override;
  void Close(FileHandle file) override;
  bool FileSize(FileHandle file, uint64_t& size) override;
  bool FlushWrites(FileHandle file) override;
  // "~tmpN" beside the output; fails for a name of kPathStore bytes or more,
  // as the Windows programs' store would.
  FileHandle CreateTemporaryBeside(const char* output_path, std::string& temp_path) override;
  bool PutInPlace(const char* temp_path, const char* output_path) override;
  void RemoveFile(const char* path) override;
  CharStepper Stepper() override;
  // FileProbe
  bool IsFileMissing(const char* path) override;
  // CommandLineFeedback
  void SetWaitCursor() override;
  void SetArrowCursor() override;
  void ShowMessage(Message message) override;
  void ShowPathMessage(Message message, const char* path) override;
  void ShowCallError(const char* call_name) override;
  void SetSilent() override;

 private:
  struct Open {
    std::string path;
    size_t position = 0;
  };
  void Record(Shown s);

  std::map<FileHandle, Open> open_;
  std::vector<std::string> temporaries_;  // every name CreateTemporaryBeside made
  FileHandle next_handle_ = 3;
  int write_calls_ = 0;
  int read_calls_ = 0;
  int flush_calls_ = 0;
  int temp_counter_ = 0;
  size_t written_ = 0;
  Bytes buffer_;
};

// A script of `size` bytes with every byte value, deterministic.
Bytes SampleScript(size_t size, uint32_t seed = 1);

// A template of `size` bytes that starts like an executable.
Bytes FakeTemplate(size_t size);

}  // namespace mlx::test
