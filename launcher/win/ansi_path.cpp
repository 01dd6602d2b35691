// Paths in the ANSI code page (text/ansi_path.h) over the system's calls:
// the program's own path, and the interpreter found on the search path.
#include "text/ansi_path.h"

#include "launcher/core/text.h"
#include "launcher/win/launcher.h"
#include "launcher/win/texts.h"

namespace mlx::launcher {
namespace {

wchar_t g_wide[kPathBufferSize];
wchar_t g_work[kPathBufferSize];
char g_found[kPathBufferSize];

class SystemAnsiCalls final : public AnsiCalls {
 public:
  uint32_t AnsiCodePage() override { return GetACP(); }
  int WideToAnsi(uint32_t flags, const wchar_t* wide, char* ansi, int size,
                 int* used_default) override {
    return WideCharToMultiByte(CP_ACP, flags, wide, -1, ansi, size, nullptr, used_default);
  }
  uint32_t ShortPathName(const wchar_t* wide, wchar_t* short_path, uint32_t size) override {
    return GetShortPathNameW(wide, short_path, size);
  }
};

// The refusal's text for a path without a form in the code page.
const char* RefusalFor(AnsiPathForm form) {
  return form == AnsiPathForm::kNoShortName ? kTextNoShortName : kTextPathNotExpressible;
}

// `wide` in the code page into `path`; on a refusal its text, with `path`
// holding the lossy form ("?" for each lost character) for the message.
const char* ExpressInAnsi(const wchar_t* wide, char* path) {
  SystemAnsiCalls calls;
  const AnsiPathForm form =
      ExpressPathInAnsi(calls, wide, path, kPathBufferSize, g_work, kPathBufferSize);
  if (form == AnsiPathForm::kExact || form == AnsiPathForm::kShort) return nullptr;
  calls.WideToAnsi(0, wide, path, kPathBufferSize, nullptr);
  path[kPathBufferSize - 1] = '\0';
  return RefusalFor(form);
}

}  // namespace

const char* ReadModulePath(HINSTANCE instance, char* path) {
  const DWORD length = GetModuleFileNameW(instance, g_wide, kPathBufferSize);
  if (length > 0 && length < kPathBufferSize) return ExpressInAnsi(g_wide, path);
  // A path too long for the buffer is cut there and used as before.
  GetModuleFileNameA(instance, path, kPathBufferSize);
  path[kPathBufferSize - 1] = '\0';
  return nullptr;
}

const char* SearchInAnsi(const wchar_t* folders, char* name_then_path) {
  if (MultiByteToWideChar(CP_ACP, 0, name_then_path, -1, g_work, kPathBufferSize) == 0) {
    return kTextNotFound;
  }
  const DWORD length = SearchPathW(folders, g_work, nullptr, kPathBufferSize, g_wide, nullptr);
  if (length == 0 || length >= kPathBufferSize) return kTextNotFound;
  const char* refusal = ExpressInAnsi(g_wide, g_found);
  CopyText(name_then_path, kPathBufferSize, g_found);
  return refusal;
}

}  // namespace mlx::launcher
