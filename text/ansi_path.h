// Paths in the ANSI code page, for the programs that work in it (the
// launcher, the compiler's dialog): a path that has no exact form there (a
// folder named in Korean on a Japanese system, an emoji) is taken in its
// short (8.3) form, which names the same file in plain ASCII where the
// volume keeps short names. The system's calls come in through AnsiCalls.
#pragma once

#include <cstdint>

namespace mlx {

// The values of the system's constants that the decision uses.
inline constexpr uint32_t kCodePageUtf8 = 65001;             // CP_UTF8
inline constexpr uint32_t kNoBestFitChars = 0x00000400;      // WC_NO_BEST_FIT_CHARS
inline constexpr uint32_t kErrorOnInvalidChars = 0x00000080; // WC_ERR_INVALID_CHARS

class AnsiCalls {
 public:
  // GetACP().
  virtual uint32_t AnsiCodePage() = 0;
  // WideCharToMultiByte(CP_ACP, flags, wide, -1, ansi, size, nullptr,
  // used_default): the bytes written, terminator included (the bytes needed
  // when `size` is 0); 0 on failure.
  virtual int WideToAnsi(uint32_t flags, const wchar_t* wide, char* ansi, int size,
                         int* used_default) = 0;
  // GetShortPathNameW(wide, short_path, size): the length, or the size
  // needed when it does not fit, or 0.
  virtual uint32_t ShortPathName(const wchar_t* wide, wchar_t* short_path, uint32_t size) = 0;

 protected:
  ~AnsiCalls() = default;
};

// How an exact conversion into the ANSI code page is asked for. In a code page
// of its own (932) best-fit substitutes are refused and the call says whether
// it put in the default character; with UTF-8 as the ANSI code page (the
// "Beta: Use Unicode UTF-8" setting of Windows 10 and 11) the call refuses
// both, and a character is lost only when it is no character at all (a lone
// surrogate), which the error flag reports.
//   932   -> WC_NO_BEST_FIT_CHARS, asks for the used-default flag
//   65001 -> WC_ERR_INVALID_CHARS, passes no used-default flag
struct ExactConversion {
  uint32_t flags;
  bool asks_used_default;
};
constexpr ExactConversion ExactConversionFor(uint32_t code_page) {
  return code_page == kCodePageUtf8 ? ExactConversion{kErrorOnInvalidChars, false}
                                    : ExactConversion{kNoBestFitChars, true};
}

// `wide` in the ANSI code page into `ansi` (`size` bytes; with `size` 0 only
// the question whether it would convert): true when every character has an
// exact form there and the result fits.
bool ConvertExactly(AnsiCalls& calls, const wchar_t* wide, char* ansi, int size);

enum class AnsiPathForm {
  kExact,           // the path itself
  kShort,           // its short form
  kNoShortName,     // neither: its short form still holds a character without
                    // a form, since the volume keeps no short name for it
  kNotExpressible,  // neither, and no short form could be had (or it does not fit)
};

// `wide` in the ANSI code page when it survives the trip, else its short form
// (`work`, `work_size` characters, holds it on the way). `ansi` is left
// empty when neither does.
AnsiPathForm ExpressPathInAnsi(AnsiCalls& calls, const wchar_t* wide, char* ansi, int size,
                               wchar_t* work, uint32_t work_size);

}  // namespace mlx
