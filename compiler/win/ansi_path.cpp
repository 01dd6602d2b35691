// File names chosen in the dialog in the ANSI code page, short form when
// needed (text/ansi_path.h over the system's calls).
#include "compiler/win/ansi_path.h"

#include "compiler/win/compiler.h"
#include "packaging/feedback.h"
#include "packaging/paths.h"
#include "packaging/messages.h"
#include "text/ansi_path.h"

namespace mlx {
namespace {

// "パス名に扱えない文字があるため開けません" in code page 932.
constexpr char kTextPathNotExpressible[] =
    "\x83\x70\x83\x58\x96\xbc\x82\xc9\x88\xb5\x82\xa6\x82\xc8\x82\xa2\x95\xb6\x8e\x9a\x82\xaa"
    "\x82\xa0\x82\xe9\x82\xbd\x82\xdf\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1";
// "パス名に扱えない文字があり、このボリュームには短い名前もないため開けません"
// in code page 932: the same where the volume keeps no short names.
constexpr char kTextNoShortName[] =
    "\x83\x70\x83\x58\x96\xbc\x82\xc9\x88\xb5\x82\xa6\x82\xc8\x82\xa2\x95\xb6\x8e\x9a\x82\xaa"
    "\x82\xa0\x82\xe8\x81\x41\x82\xb1\x82\xcc\x83\x7b\x83\x8a\x83\x85\x81\x5b\x83\x80\x82\xc9"
    "\x82\xcd\x92\x5a\x82\xa2\x96\xbc\x91\x4f\x82\xe0\x82\xc8\x82\xa2\x82\xbd\x82\xdf\x8a\x4a"
    "\x82\xaf\x82\xdc\x82\xb9\x82\xf1";

// Routes each call of the AnsiCalls interface to the system's call for the process's ANSI code
// page.
class SystemAnsiCalls final : public AnsiCalls {
 public:
  uint32_t AnsiCodePage() override { return GetACP(); }
  int WideToAnsi(uint32_t flags, const wchar_t* wide, char* ansi, int size,
                 int* used_default) override {
    // A length of -1 converts the terminator too, and `used_default` reports any character that
    // had to be replaced.
    return WideCharToMultiByte(CP_ACP, flags, wide, -1, ansi, size, nullptr, used_default);
  }
  uint32_t ShortPathName(const wchar_t* wide, wchar_t* short_path, uint32_t size) override {
    return GetShortPathNameW(wide, short_path, size);
  }
};

}  // namespace

AnsiPathForm PathInAnsi(const wchar_t* wide, char* path, size_t size) {
  SystemAnsiCalls calls;
  // ExpressPathInAnsi asks the system for the short form in this store.
  wchar_t short_path[kPathStore];
  return ExpressPathInAnsi(calls, wide, path, static_cast<int>(size), short_path, kPathStore);
}

bool SurvivesInAnsi(const wchar_t* wide) {
  SystemAnsiCalls calls;
  // No output store is given, so the answer does not depend on the length of the path.
  return ConvertExactly(calls, wide, nullptr, 0);
}

void ShowPathNotExpressible(const wchar_t* wide, AnsiPathForm form) {
  char lossy[kPathStore] = "";
  // A lossy form, with unmappable characters replaced, is enough to show the user which file was
  // meant.
  WideCharToMultiByte(CP_ACP, 0, wide, -1, lossy, sizeof lossy, nullptr, nullptr);
  // Forces a terminator, whatever the conversion left in the store.
  lossy[sizeof lossy - 1] = '\0';
  char text[kMessageStore];
  // The text naming the missing short names is chosen only for kNoShortName; every other form gets
  // the general text.
  FormatPathMessage(form == AnsiPathForm::kNoShortName ? kTextNoShortName
                                                       : kTextPathNotExpressible,
                    lossy, text);
  // Shown directly and not through WindowsFeedback, so the silent flag has no effect on it.
  MessageBoxA(g_message_owner, text, kCaption, MB_OK);
}

}  // namespace mlx
