// The launcher's operations, shared by its Windows adapter files.
#pragma once

#include <windows.h>

#include <cstddef>

#include "launcher/core/exit_codes.h"

namespace mlx::launcher {

inline constexpr size_t kPathBufferSize = 512;     // module path, 511 bytes of text
inline constexpr size_t kMessageBufferSize = 1024; // formatted messages, wsprintfA's limit

// messages.cpp: the message owner and caption, taken once at the start.
void InitMessages(HINSTANCE instance);
const char* MessageCaption();
void ShowMessage(const char* text);
void ShowPathMessage(const char* message, const char* path);
void ShowLaunchFailure(const char* command_line, DWORD error);

// locate.cpp: beside the launcher, then the .MXS association, then the bare
// name; `command` (kCommandBufferSize bytes) ends up holding the full path.
bool IsFileMissing(const char* path);
void ReadAssociationPath(char* command);
bool LocateInterpreter(HINSTANCE instance, char* command);

// launch.cpp: the version gate (true when the interpreter passes; else its
// message was shown and `refusal` holds the cause), then start, pump one
// message, wait. RunInterpreter returns the interpreter's exit code, or
// LaunchExit::kCreateProcessFailed after its message.
bool CheckInterpreterVersion(const char* full_path, LaunchExit& refusal);
DWORD RunInterpreter(char* command_line);

}  // namespace mlx::launcher
