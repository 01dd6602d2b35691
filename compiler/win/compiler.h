// The Windows side of mlxkit32: process-wide state and the adapters that
// bind the platform-free operations and command line to the Win32 calls.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "packaging/host.h"
#include "packaging/settings.h"

namespace mlx {

// Process-wide state, one copy each.
extern HINSTANCE g_instance;          // the compiler's own module (WinMain)
extern HWND g_message_owner;          // owner of every message box; null outside the dialog
extern int32_t g_silent;              // non-zero after /S: ShowMessage shows nothing
extern PackagingSettings g_settings;  // template choice and password of the next operation

// Message boxes: OK button, no icon, caption "Batch File Compiler for Marlixen".
int ShowMessage(const char* text);
int ShowPathMessage(const char* text, const char* path);  // "%s(%s)"
int ShowCallError(const char* call_name);                  // "Error %s"

// CharNextA over a const string.
const char* NextAnsiChar(const char* p);

// A file counts as present when it can be opened for reading; a directory
// counts as missing.
bool IsFileMissing(const char* path);

// Work buffer in movable global memory, locked while it is used.
uint8_t* LockWorkBuffer(size_t size);
void FreeWorkBuffer();

void SetWaitCursor();
void SetArrowCursor();

// Template resource of type 500 and the given id in the compiler's module.
TemplateCall LockTemplate(uint16_t id, TemplateData& data);

// Classic file calls.
FileHandle OpenForReading(const char* path);
int32_t SeekFile(FileHandle file, int32_t offset, SeekOrigin origin);
int32_t ReadFromFile(FileHandle file, uint8_t* buffer, uint32_t size);
int32_t WriteToFile(FileHandle file, const uint8_t* data, uint32_t size);
void CloseFile(FileHandle file);

// Output placement: a temporary file in the output's directory, then a
// replacing move into the output's name.
FileHandle CreateTemporaryBeside(const char* output_path, char (&temp_path)[kPathStore]);
bool PutInPlace(const char* temp_path, const char* output_path);
void RemoveFile(const char* path);

// The command-line front end over the calls above.
void RunCommandLineOnWindows(const char* tail);

// One operation over the calls above, as the main dialog runs it: the
// password text and digest step, then compile or recompile `input_path`.
void RunOperationOnWindows(Direction direction, const char* password, const char* input_path);

// The main dialog, opened for an empty argument tail.
void RunMainDialog();

}  // namespace mlx
