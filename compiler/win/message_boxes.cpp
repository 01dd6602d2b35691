// Message boxes of the compiler, and silent mode.
#include <windows.h>

#include "compiler/win/windows_host.h"
#include "packaging/messages.h"

namespace mlx {

// Stays null until the dialog sets it, and a box shown while it is null has no owner window.
HWND g_message_owner = nullptr;

void WindowsFeedback::Show(const char* text) const {
  // All three shown members show their text through this method, so once silent_ is set none of
  // their messages appear.
  if (silent_) return;
  MessageBoxA(g_message_owner, text, kCaption, MB_OK);
}

void WindowsFeedback::ShowMessage(Message message) { Show(MessageText(message)); }

void WindowsFeedback::ShowPathMessage(Message message, const char* path) {
  // The path is placed into the message text in this store before it is shown.
  char text[kMessageStore];
  FormatPathMessage(MessageText(message), path, text);
  Show(text);
}

void WindowsFeedback::ShowCallError(const char* call_name) {
  char text[kCallErrorStore];
  FormatCallError(call_name, text);
  Show(text);
}

}  // namespace mlx
