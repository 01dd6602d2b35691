// Message boxes: OK button, no icon, the program's own path (taken once at
// the start) as their caption.
#include "launcher/win/launcher.h"
#include "launcher/win/texts.h"

namespace mlx::launcher {
namespace {

char g_module_path[kPathBufferSize];
char g_text[kMessageBufferSize];

}  // namespace

bool ReadOwnModulePath(HINSTANCE instance) { return ReadModulePath(instance, g_module_path); }

const char* ModulePath() { return g_module_path; }

// The owner is the focus window of the launcher's own thread. The launcher
// makes no window, so that is the same (none) when a box is shown as it was
// at the start, where it used to be taken before user32 came to be loaded
// only for a box.
void ShowLauncherMessage(const char* text) {
  if (const FARPROC* user = User32()) {
    const HWND owner = As<decltype(&GetFocus)>(user[kGetFocus])();
    As<decltype(&MessageBoxA)>(user[kMessageBox])(owner, text, g_module_path, MB_OK);
  }
}

// wsprintfA writes at most 1,024 bytes, terminator included: longer texts are cut.
void ShowLauncherPathMessage(const char* message, const char* path) {
  if (const FARPROC* user = User32()) {
    As<FormatFunction>(user[kFormat])(g_text, kPathMessageFormat, message, path);
    ShowLauncherMessage(g_text);
  }
}

void ShowLaunchFailure(const char* command_line, DWORD error) {
  if (const FARPROC* user = User32()) {
    As<FormatFunction>(user[kFormat])(g_text, kLaunchFailureFormat, command_line,
                                      static_cast<int>(error));
    ShowLauncherMessage(g_text);
  }
}

}  // namespace mlx::launcher
