// Message boxes: caption taken once at the start, OK button, no icon.
#include "launcher/win/launcher.h"
#include "launcher/win/texts.h"

namespace mlx::launcher {
namespace {

char g_caption[kPathBufferSize];
char g_text[kMessageBufferSize];

}  // namespace

bool InitMessages(HINSTANCE instance) { return ReadModulePath(instance, g_caption); }

const char* MessageCaption() { return g_caption; }

// The owner is the focus window of the launcher's own thread. The launcher
// makes no window, so that is the same (none) when a box is shown as it was
// at the start, where it used to be taken before user32 came to be loaded
// only for a box.
void ShowMessage(const char* text) {
  if (const FARPROC* user = User32()) {
    const HWND owner = As<decltype(&GetFocus)>(user[kGetFocus])();
    As<decltype(&MessageBoxA)>(user[kMessageBox])(owner, text, g_caption, MB_OK);
  }
}

// wsprintfA writes at most 1,024 bytes, terminator included: longer texts are cut.
void ShowPathMessage(const char* message, const char* path) {
  if (const FARPROC* user = User32()) {
    As<FormatFunction>(user[kFormat])(g_text, kPathMessageFormat, message, path);
    ShowMessage(g_text);
  }
}

void ShowLaunchFailure(const char* command_line, DWORD error) {
  if (const FARPROC* user = User32()) {
    As<FormatFunction>(user[kFormat])(g_text, kLaunchFailureFormat, command_line,
                                      static_cast<int>(error));
    ShowMessage(g_text);
  }
}

}  // namespace mlx::launcher
