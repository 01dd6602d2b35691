// The operations' host over POSIX files: what a native Linux tool would
// bind. Messages are kept for the caller to print.
#pragma once

#include <string>
#include <vector>

#include "packaging/host.h"

namespace mlx::bench {

// Binds the packaging operations to POSIX descriptors for the benchmarks. File calls pass straight
// to the system, template and work buffer are served from memory, and cursor and message calls are
// turned into no-ops and kept strings.
class PosixHost final : public PackagingHost {
 public:
  // These bytes become the only template LockTemplate serves, under the 32-bit template id.
  explicit PosixHost(std::vector<uint8_t> launcher_template)
      : template_(std::move(launcher_template)) {}

  // Each Show* call appends one entry in call order. The host never clears this.
  std::vector<std::string> shown;  // every message, formatted

  uint8_t* LockWorkBuffer(size_t size) override;
  void FreeWorkBuffer() override;
  // No cursor exists here, so both cursor calls do nothing.
  void SetWaitCursor() override {}
  void SetArrowCursor() override {}
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override;
  FileHandle OpenForReading(const char* path) override;
  int32_t Seek(FileHandle file, int32_t offset, SeekOrigin origin) override;
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override;
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override;
  void Close(FileHandle file) override;
  FileHandle CreateTemporaryBeside(const char* output_path,
                                   char (&temp_path)[kPathStore]) override;
  bool PutInPlace(const char* temp_path, const char* output_path) override;
  void RemoveFile(const char* path) override;
  void ShowMessage(Message message) override;
  void ShowPathMessage(Message message, const char* path) override;
  void ShowCallError(const char* call_name) override;
  // Names are stepped as CP932, the same stepper CreateTemporaryBeside uses to find the base name.
  CharStepper Stepper() override { return NextCp932Char; }

 private:
  std::vector<uint8_t> template_;
  // Backs LockWorkBuffer and lives as long as the host.
  std::vector<uint8_t> buffer_;
};

}  // namespace mlx::bench
