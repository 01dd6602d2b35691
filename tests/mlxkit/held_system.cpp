// The operation host of HeldSystem: the system's own, with a hold before
// the output's second part.
#include "held_system.h"

#include <cstdio>

namespace mlx::test {
namespace {

class HeldOperationHost final : public kit::OperationHost {
 public:
  HeldOperationHost(std::unique_ptr<kit::OperationHost> host, std::function<void()>& hold)
      : host_(std::move(host)), hold_(hold) {}

  uint8_t* LockWorkBuffer(size_t size) override { return host_->LockWorkBuffer(size); }
  void FreeWorkBuffer() override { host_->FreeWorkBuffer(); }
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override {
    return host_->LockTemplate(id, data);
  }
  FileHandle OpenForReading(const char* path) override { return host_->OpenForReading(path); }
  int64_t Seek(FileHandle file, int64_t offset, SeekOrigin origin) override {
    return host_->Seek(file, offset, origin);
  }
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override {
    return host_->Read(file, buffer, size);
  }
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override {
    BeforeOutput(file);
    return host_->Write(file, data, size);
  }
  void Close(FileHandle file) override { host_->Close(file); }
  bool FileSize(FileHandle file, uint64_t& size) override { return host_->FileSize(file, size); }
  bool FlushWrites(FileHandle file) override {
    // The operations flush at the end of each part: the template is then
    // in the file, whether the host held its bytes back or not.
    const bool flushed = host_->FlushWrites(file);
    if (file == output_ && flushed) part_written_ = true;
    return flushed;
  }
  uint32_t MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit, BodyChange change,
                          uint8_t& key) override {
    BeforeOutput(to);
    return host_->MoveFileToFile(from, to, limit, change, key);
  }
  FileHandle CreateTemporaryBeside(const char* output_path, std::string& temp_path) override {
    output_ = host_->CreateTemporaryBeside(output_path, temp_path);
    return output_;
  }
  bool PutInPlace(const char* temp_path, const char* output_path) override {
    return host_->PutInPlace(temp_path, output_path);
  }
  void RemoveFile(const char* path) override { host_->RemoveFile(path); }
  CharStepper Stepper() override { return host_->Stepper(); }
  int LastCause() const override { return host_->LastCause(); }
  std::string SystemErrorText(int code) const override { return host_->SystemErrorText(code); }

 private:
  // The hold comes before the first write to the output after its first
  // part: the temporary file exists and holds the template (or the first
  // part of a script), the rest is still to come.
  void BeforeOutput(FileHandle file) {
    if (file != output_ || output_ == kNoFile || !part_written_ || held_) return;
    held_ = true;
    hold_();
  }

  std::unique_ptr<kit::OperationHost> host_;
  std::function<void()>& hold_;
  FileHandle output_ = kNoFile;
  bool part_written_ = false;
  bool held_ = false;
};

}  // namespace

void SayHeldAndWaitForALine() {
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  for (int c = 0; c != EOF && c != '\n';) c = std::fgetc(stdin);
}

std::unique_ptr<kit::OperationHost> HeldSystem::MakeOperationHost(
    std::span<const kit::LauncherTemplate> templates) {
  return std::make_unique<HeldOperationHost>(system_.MakeOperationHost(templates), hold_);
}

}  // namespace mlx::test
