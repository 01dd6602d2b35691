// The Windows side of mlxkit32: process-wide state, the character stepper of
// the ANSI code page and the two ways the program runs.
#pragma once

#include <windows.h>

#include "packaging/settings.h"

namespace mlx {

// Process-wide state, one copy each.
extern HINSTANCE g_instance;          // the compiler's own module (WinMain)
extern HWND g_message_owner;          // owner of every message box; null outside the dialog
extern PackagingSettings g_settings;  // template choice and password of the next operation

// CharNextA over a const string.
const char* NextAnsiChar(const char* p);

// The main dialog, opened for an empty argument tail.
void RunMainDialog();

}  // namespace mlx
