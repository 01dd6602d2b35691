// The operations' host and feedback on Windows: the classic kernel calls for
// files, resources and memory; message boxes and the cursor for the user.
// Each method is defined beside the calls it makes (file_calls.cpp,
// work_buffer.cpp, template_resource.cpp, temporary_output.cpp; message_boxes.cpp,
// wait_cursor.cpp).
#pragma once

#include <windows.h>

#include "compiler/command_line_front_end.h"
#include "compiler/win/compiler.h"

namespace mlx {

class WindowsFiles final : public CommandLineHost {
 public:
  // Work buffer in movable global memory, locked while it is used.
  uint8_t* LockWorkBuffer(size_t size) override;
  void FreeWorkBuffer() override;
  // Template resource of type 500 and the given id in the compiler's module.
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override;
  // _lopen, _llseek, _lread, _hwrite, _lclose (not for the temporary
  // output, closed once it is in place or removed).
  FileHandle OpenForReading(const char* path) override;
  int64_t Seek(FileHandle file, int64_t offset, SeekOrigin origin) override;
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override;
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override;
  void Close(FileHandle file) override;
  // GetFileSize on the handle the classic calls opened.
  bool FileSize(FileHandle file, uint64_t& size) override;
  // FlushFileBuffers: each part of an output is on the disk before the next
  // is written, and the whole before it is put in place.
  bool FlushWrites(FileHandle file) override;
  // A new file of a unique name in the output's directory, its path never
  // longer than the output's, kept open (shared for deletion) until it is in
  // place: closing it would invite a virus scanner to open it right before
  // the rename. Then a replacing rename into the output's name, through the
  // handle where the file system allows, written through to the disk before
  // it returns, tried again for about two seconds while another program
  // holds either file.
  FileHandle CreateTemporaryBeside(const char* output_path, std::string& temp_path) override;
  bool PutInPlace(const char* temp_path, const char* output_path) override;
  void RemoveFile(const char* path) override;
  CharStepper Stepper() override { return NextAnsiChar; }
  // A file counts as present when it can be opened for reading; a
  // directory counts as missing.
  bool IsFileMissing(const char* path) override;

 private:
  bool IsOpenTemporary(FileHandle file) const;

  HGLOBAL buffer_ = nullptr;
  HANDLE temporary_ = INVALID_HANDLE_VALUE;  // the open temporary output
  std::string temporary_path_;
};

// Message boxes: OK button, no icon, caption "Batch File Compiler for
// Marlixen", owned by g_message_owner; none at all once silent.
class WindowsFeedback final : public CommandLineFeedback {
 public:
  void SetWaitCursor() override;
  void SetArrowCursor() override;
  void ShowMessage(Message message) override;
  void ShowPathMessage(Message message, const char* path) override;
  void ShowCallError(const char* call_name) override;
  void SetSilent() override { silent_ = true; }

 private:
  void Show(const char* text) const;

  bool silent_ = false;
};

}  // namespace mlx
