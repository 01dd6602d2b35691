// Binds the operations' host and the command line to the Windows adapters.
#include <windows.h>

#include "compiler/command_line.h"
#include "compiler/run_operation.h"
#include "compiler/win/compiler.h"
#include "packaging/messages.h"

namespace mlx {
namespace {

// Each member forwards to the free function of the same name in mlx, so one object serves as both
// the operations' host and the probe.
class WindowsHost final : public CommandLineHost {
 public:
  // The mlx:: qualification is needed because, inside the class, an unqualified name would find
  // the member itself and call it again.
  uint8_t* LockWorkBuffer(size_t size) override { return mlx::LockWorkBuffer(size); }
  void FreeWorkBuffer() override { mlx::FreeWorkBuffer(); }
  void SetWaitCursor() override { mlx::SetWaitCursor(); }
  void SetArrowCursor() override { mlx::SetArrowCursor(); }
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override {
    return mlx::LockTemplate(id, data);
  }
  FileHandle OpenForReading(const char* path) override { return mlx::OpenForReading(path); }
  // Offsets here are 32-bit and are passed unchanged to SeekFile.
  int32_t Seek(FileHandle file, int32_t offset, SeekOrigin origin) override {
    return SeekFile(file, offset, origin);
  }
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override {
    return ReadFromFile(file, buffer, size);
  }
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override {
    return WriteToFile(file, data, size);
  }
  void Close(FileHandle file) override { CloseFile(file); }
  FileHandle CreateTemporaryBeside(const char* output_path,
                                   char (&temp_path)[kPathStore]) override {
    return mlx::CreateTemporaryBeside(output_path, temp_path);
  }
  bool PutInPlace(const char* temp_path, const char* output_path) override {
    return mlx::PutInPlace(temp_path, output_path);
  }
  void RemoveFile(const char* path) override { mlx::RemoveFile(path); }
  // The enum is turned into its text here, before the free function shows it.
  void ShowMessage(Message message) override { mlx::ShowMessage(MessageText(message)); }
  void ShowPathMessage(Message message, const char* path) override {
    mlx::ShowPathMessage(MessageText(message), path);
  }
  void ShowCallError(const char* call_name) override { mlx::ShowCallError(call_name); }
  // Names are stepped a whole character of the ANSI code page at a time (CharNextA), so a trail
  // byte is never taken for a separator or blank.
  CharStepper Stepper() override { return NextAnsiChar; }
  bool IsFileMissing(const char* path) override { return mlx::IsFileMissing(path); }
  // Sets the process-wide g_silent flag; nothing in this class clears it.
  void SetSilent() override { g_silent = 1; }
};

}  // namespace

const char* NextAnsiChar(const char* p) { return CharNextA(p); }

// WindowsHost declares no fields, so the fresh host made for each call carries nothing from one
// run to the next.
void RunCommandLineOnWindows(const char* tail) {
  WindowsHost host;
  RunCommandLine(tail, host, g_settings);
}

// The shared g_settings is passed on, so the caller must set its template choice before this call.
void RunOperationOnWindows(Direction direction, const char* password, const char* input_path) {
  WindowsHost host;
  RunOperation(host, g_settings, direction, password, input_path);
}

}  // namespace mlx
