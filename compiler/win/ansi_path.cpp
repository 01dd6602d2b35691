// File names chosen in the dialog in the ANSI code page, short form when needed.
#include "compiler/win/ansi_path.h"

#include "compiler/win/compiler.h"
#include "packaging/feedback.h"
#include "packaging/paths.h"
#include "packaging/messages.h"

namespace mlx {
namespace {

// "パス名に扱えない文字があるため開けません" in code page 932.
constexpr char kTextPathNotExpressible[] =
    "\x83\x70\x83\x58\x96\xbc\x82\xc9\x88\xb5\x82\xa6\x82\xc8\x82\xa2\x95\xb6\x8e\x9a\x82\xaa"
    "\x82\xa0\x82\xe9\x82\xbd\x82\xdf\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1";

// Without best-fit substitutes: a character without an exact equivalent in
// the code page counts as lost.
bool ConvertExactly(const wchar_t* wide, char* path, size_t size) {
  BOOL lost = FALSE;
  return WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, path,
                             static_cast<int>(size), nullptr, &lost) > 0 &&
         !lost;
}

}  // namespace

bool PathInAnsi(const wchar_t* wide, char* path, size_t size) {
  if (ConvertExactly(wide, path, size)) return true;
  wchar_t short_path[kPathStore];
  const DWORD length = GetShortPathNameW(wide, short_path, kPathStore);
  if (length > 0 && length < kPathStore && ConvertExactly(short_path, path, size)) return true;
  if (size > 0) path[0] = '\0';
  return false;
}

void ShowPathNotExpressible(const wchar_t* wide) {
  char lossy[kPathStore] = "";
  WideCharToMultiByte(CP_ACP, 0, wide, -1, lossy, sizeof lossy, nullptr, nullptr);
  lossy[sizeof lossy - 1] = '\0';
  char text[kMessageStore];
  FormatPathMessage(kTextPathNotExpressible, lossy, text);
  MessageBoxA(g_message_owner, text, kCaption, MB_OK);
}

}  // namespace mlx
