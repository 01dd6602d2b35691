// Message boxes of the compiler, and silent mode.
#include <windows.h>

#include "compiler/win/compiler.h"
#include "packaging/messages.h"

namespace mlx {

HWND g_message_owner = nullptr;
// Nonzero suppresses every box that ShowMessage and the two formatting helpers below would show.
int32_t g_silent = 0;

int ShowMessage(const char* text) {
  // Silent mode gives 0, the same value MessageBoxA returns when it fails, so callers cannot tell
  // the two apart.
  if (g_silent != 0) return 0;
  return MessageBoxA(g_message_owner, text, kCaption, MB_OK);
}

int ShowPathMessage(const char* text, const char* path) {
  char message[kMessageStore];
  FormatPathMessage(text, path, message);
  return ShowMessage(message);
}

int ShowCallError(const char* call_name) {
  char message[kCallErrorStore];
  FormatCallError(call_name, message);
  return ShowMessage(message);
}

}  // namespace mlx
