// Paths in the ANSI code page: a path that has no exact form there (a folder
// named in Korean on a Japanese system, an emoji) is taken in its short (8.3)
// form, which names the same file in plain ASCII.
#include "launcher/core/text.h"
#include "launcher/win/launcher.h"

namespace mlx::launcher {
namespace {

wchar_t g_wide[kPathBufferSize];
wchar_t g_work[kPathBufferSize];
char g_found[kPathBufferSize];

// Converts without best-fit substitutes, so that every character without an
// exact equivalent in the code page counts as lost; false then, or when the
// result does not fit.
bool ConvertExactly(const wchar_t* wide, char* ansi) {
  BOOL lost = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, ansi,
                             static_cast<int>(kPathBufferSize), nullptr, &lost) > 0 &&
         !lost;
}

// `wide` in the code page when it survives the trip, else its short form;
// false when that does not survive either (a volume without short names).
bool ExpressInAnsi(const wchar_t* wide, char* path) {
  if (ConvertExactly(wide, path)) return true;
  const DWORD length = GetShortPathNameW(wide, g_work, kPathBufferSize);
  return length > 0 && length < kPathBufferSize && ConvertExactly(g_work, path);
}

}  // namespace

bool ReadModulePath(HINSTANCE instance, char* path) {
  const DWORD length = GetModuleFileNameW(instance, g_wide, kPathBufferSize);
  if (length > 0 && length < kPathBufferSize && ExpressInAnsi(g_wide, path)) return true;
  // The ANSI form, "?" in place of each lost character, for the message; a
  // path too long for the buffer is cut there and used as before.
  GetModuleFileNameA(instance, path, kPathBufferSize);
  path[kPathBufferSize - 1] = '\0';
  return length == 0 || length >= kPathBufferSize;
}

bool SearchInAnsi(char* name_then_path) {
  if (MultiByteToWideChar(CP_ACP, 0, name_then_path, -1, g_work, kPathBufferSize) == 0) {
    return false;
  }
  const DWORD length = SearchPathW(nullptr, g_work, nullptr, kPathBufferSize, g_wide, nullptr);
  return length > 0 && length < kPathBufferSize && ExpressInAnsi(g_wide, g_found) &&
         CopyText(name_then_path, kPathBufferSize, g_found);
}

}  // namespace mlx::launcher
