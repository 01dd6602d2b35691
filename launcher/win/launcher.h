// The launcher's operations, shared by its Windows adapter files.
#pragma once

#include <windows.h>

#include <cstddef>

#include "launcher/core/exit_codes.h"

namespace mlx::launcher {

inline constexpr size_t kPathBufferSize = 512;     // module path, 511 bytes of text
inline constexpr size_t kMessageBufferSize = 1024; // formatted messages, wsprintfW's limit

// system_libraries.cpp: user32, version.dll and advapi32, from the system
// directory only, loaded at their first use. Each gives its functions as slots (nullptr
// when the library or a function is missing); call them as
//   As<decltype(&MessageBoxW)>(user[kMessageBox])(...)
enum UserFunction { kGetFocus, kFormat, kPostMessage, kGetMessage, kTranslateMessage,
                    kDispatchMessage, kMessageBox, kUserFunctionCount };
// kFormat is wsprintfW, kMessageBox MessageBoxW.
enum VersionFunction { kGetFileVersionInfo, kVerQueryValue, kVersionFunctionCount };
enum RegistryFunction { kRegOpenKey, kRegQueryValue, kRegCloseKey, kRegistryFunctionCount };
using FormatFunction = int(WINAPIV*)(LPWSTR, LPCWSTR, ...);  // wsprintfW

template <typename Function>
Function As(FARPROC address) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// Limits the process's own library search to the system directory where the
// system offers that; called first thing.
void RestrictLibrarySearch();
const FARPROC* User32();
const FARPROC* Version();
const FARPROC* Advapi32();

// ansi_path.cpp: the program's own path in the ANSI code page (kPathBufferSize
// bytes): exact when it survives the trip there, else its short form
// (text/ansi_path.h). Null, or when neither names the file the text of the
// refusal (no short name on the volume, or none to be had); `path` then holds
// the lossy form ("?" for each lost character).
const char* ReadModulePath(HINSTANCE instance, char* path);
// Looks the name in `name_then_path` up in `folders` (a list for SearchPathW)
// and leaves the found file's path there, in the same way. Null when found;
// else the refusal's text: kTextNotFound (the name left as it was), or the
// text for a path without a form (the lossy path left there).
const char* SearchInAnsi(const wchar_t* folders, char* name_then_path);

// message_boxes.cpp: the program's own path (see ReadModulePath), read once at
// the start by ReadOwnModulePath; it is the caption of every message box, the
// place of the interpreter's search and the interpreter's first argument.
const char* ReadOwnModulePath(HINSTANCE instance);
const char* ModulePath();
void ShowLauncherMessage(const char* text);
// `message` is one of the path texts, with "%s" where the path goes.
void ShowLauncherPathMessage(const char* message, const char* path);
void ShowLaunchFailure(const char* command_line, DWORD error);

// locate.cpp: beside the launcher, then the .MXS association, then the bare
// name in the system folders and on PATH, never in the current directory;
// `command` (kCommandBufferSize bytes) ends up holding the full path.
// False when none is found or its path has no form in the code page; the
// message was shown and `refusal` holds the cause.
void ReadAssociationPath(char* command);
bool LocateInterpreter(char* command, LaunchExit& refusal);

// launch.cpp: the version gate (true when the interpreter passes; else its
// message was shown and `refusal` holds the cause), then start (in a job that
// ends the interpreter with the launcher), pump one message, wait.
// RunInterpreter returns the interpreter's exit code, or
// LaunchExit::kCreateProcessFailed after its message, or, without a message,
// LaunchExit::kInterpreterUnseen when the wait or the query of the exit code
// failed.
bool CheckInterpreterVersion(const char* full_path, LaunchExit& refusal);
DWORD RunInterpreter(char* command_line);

}  // namespace mlx::launcher
