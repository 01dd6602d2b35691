// Looking at windows of another process: message boxes, dialogs, controls.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "protocol.h"

namespace mlxauto {

// Top-level windows of the desktop, front to back.
std::vector<HWND> TopLevelWindows();

DWORD ProcessOfWindow(HWND window);

// A shown message box: a "#32770" window whose children are only the text
// static (id 0xFFFF), the icon static and buttons with message-box ids.
bool IsMessageBox(HWND window);

// Everything but `pressed`, `process` and `step`.
Box DescribeBox(HWND box);

// Descendant of `parent` with control id `id`, or null.
HWND FindControl(HWND parent, int id);

std::string ClassOf(HWND window);

// Window text as stored for the window (no message is sent to the owner
// process), as CP932 bytes.
std::string StoredText(HWND window);

}  // namespace mlxauto
