// Paths in the ANSI code page: exact, else short, else refused with the cause.
#include "text/ansi_path.h"

namespace mlx {

bool ConvertExactly(AnsiCalls& calls, const wchar_t* wide, char* ansi, int size) {
  const ExactConversion how = ExactConversionFor(calls.AnsiCodePage());
  int lost = 0;
  return calls.WideToAnsi(how.flags, wide, ansi, size, how.asks_used_default ? &lost : nullptr) >
             0 &&
         lost == 0;
}

AnsiPathForm ExpressPathInAnsi(AnsiCalls& calls, const wchar_t* wide, char* ansi, int size,
                               wchar_t* work, uint32_t work_size) {
  if (ConvertExactly(calls, wide, ansi, size)) return AnsiPathForm::kExact;
  const uint32_t length = calls.ShortPathName(wide, work, work_size);
  AnsiPathForm form = AnsiPathForm::kNotExpressible;
  if (length > 0 && length < work_size) {
    if (ConvertExactly(calls, work, ansi, size)) return AnsiPathForm::kShort;
    // The short form is there and still holds such a character: one of its
    // names has no short name, which only a volume without them gives. One
    // that converts but is too long for `ansi` is no fault of the volume.
    if (!ConvertExactly(calls, work, nullptr, 0)) form = AnsiPathForm::kNoShortName;
  }
  if (size > 0) ansi[0] = '\0';
  return form;
}

}  // namespace mlx
