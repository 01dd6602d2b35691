// Message boxes: OK button, no icon, the program's own path (taken once at
// the start) as their caption. The texts are code page 932 bytes and the
// paths ANSI code page bytes; each is widened from its own code page and the
// box shown through MessageBoxW, so that it reads right whatever the
// system's code page is (UTF-8 included).
#include "launcher/core/text.h"
#include "launcher/win/launcher.h"
#include "launcher/win/texts.h"

namespace mlx::launcher {
namespace {

inline constexpr UINT kTextCodePage = 932;

char g_module_path[kPathBufferSize];
wchar_t g_caption[kPathBufferSize];
wchar_t g_wide_format[kMessageBufferSize];
// Room for every character of a message whatever the argument's bytes are.
wchar_t g_argument[2 * kMessageBufferSize];
wchar_t g_text[kMessageBufferSize];

// `bytes` of `code_page` into `wide` (`size` characters), terminated; a text
// longer than that is cut (a byte never widens into two characters).
void Widen(UINT code_page, const char* bytes, wchar_t* wide, int size) {
  int count = static_cast<int>(TextLength(bytes));
  if (count > size - 1) count = size - 1;
  wide[MultiByteToWideChar(code_page, 0, bytes, count, wide, size - 1)] = L'\0';
}

// `format` (code page 932) with `argument` (ANSI code page) for its "%s" and
// `number` for a "%d" behind it. wsprintfW writes at most 1,024 characters,
// terminator included: longer texts are cut. The owner is the focus window
// of the launcher's own thread. The launcher makes no window, so that is the
// same (none) when a box is shown as it was at the start, where it used to
// be taken before user32 came to be loaded only for a box.
void ShowFormatted(const char* format, const char* argument, int number) {
  if (const FARPROC* user = User32()) {
    Widen(kTextCodePage, format, g_wide_format, kMessageBufferSize);
    Widen(CP_ACP, argument, g_argument, 2 * kMessageBufferSize);
    Widen(CP_ACP, g_module_path, g_caption, kPathBufferSize);
    As<FormatFunction>(user[kFormat])(g_text, g_wide_format, g_argument, number);
    const HWND owner = As<decltype(&GetFocus)>(user[kGetFocus])();
    As<decltype(&MessageBoxW)>(user[kMessageBox])(owner, g_text, g_caption, MB_OK);
  }
}

}  // namespace

const char* ReadOwnModulePath(HINSTANCE instance) { return ReadModulePath(instance, g_module_path); }

const char* ModulePath() { return g_module_path; }

// Texts without a "%" of their own.
void ShowLauncherMessage(const char* text) { ShowFormatted(text, "", 0); }

void ShowLauncherPathMessage(const char* message, const char* path) {
  ShowFormatted(message, path, 0);
}

void ShowLaunchFailure(const char* command_line, DWORD error) {
  ShowFormatted(kLaunchFailureFormat, command_line, static_cast<int>(error));
}

}  // namespace mlx::launcher
