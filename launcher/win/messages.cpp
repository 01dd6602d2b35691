// Message boxes: owner and caption taken once at the start, OK button, no icon.
#include "launcher/win/launcher.h"
#include "launcher/win/texts.h"

namespace mlx::launcher {
namespace {

HWND g_owner;
char g_caption[kPathBufferSize];
char g_text[kMessageBufferSize];

}  // namespace

void InitMessages(HINSTANCE instance) {
  g_owner = GetFocus();
  GetModuleFileNameA(instance, g_caption, sizeof g_caption);
  g_caption[sizeof g_caption - 1] = '\0';
}

const char* MessageCaption() { return g_caption; }

void ShowMessage(const char* text) { MessageBoxA(g_owner, text, g_caption, MB_OK); }

// wsprintfA writes at most 1,024 bytes, terminator included: longer texts are cut.
void ShowPathMessage(const char* message, const char* path) {
  wsprintfA(g_text, kPathMessageFormat, message, path);
  ShowMessage(g_text);
}

void ShowLaunchFailure(const char* command_line, DWORD error) {
  wsprintfA(g_text, kLaunchFailureFormat, command_line, static_cast<int>(error));
  ShowMessage(g_text);
}

}  // namespace mlx::launcher
