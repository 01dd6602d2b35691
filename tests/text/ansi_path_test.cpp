// Paths in the ANSI code page: how the exact conversion is asked for in each
// code page, and the choice between the path, its short form and a refusal.
#include "text/ansi_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using mlx::AnsiPathForm;

// The system's calls as a table: which paths convert exactly, and the short
// form of each path (none: the call fails). Every conversion call is
// recorded with its flags and whether it asked for the used-default flag.
// A call in UTF-8 that asks for it, or with WC_NO_BEST_FIT_CHARS, fails as
// Windows fails it (ERROR_INVALID_PARAMETER); in 932 an unknown character
// is answered with the default character and the flag set.
class FakeCalls final : public mlx::AnsiCalls {
 public:
  struct Call {
    uint32_t flags;
    bool asked_used_default;
  };

  uint32_t code_page = 932;
  std::vector<std::wstring> expressible;
  std::wstring short_of;       // the path that has a short form
  std::wstring short_form;     // that form
  std::vector<Call> calls;

  uint32_t AnsiCodePage() override { return code_page; }

  int WideToAnsi(uint32_t flags, const wchar_t* wide, char* ansi, int size,
                 int* used_default) override {
    calls.push_back({flags, used_default != nullptr});
    if (code_page == mlx::kCodePageUtf8 &&
        (used_default != nullptr || (flags & mlx::kNoBestFitChars) != 0)) {
      return 0;
    }
    const std::wstring text = wide;
    const bool exact = std::find(expressible.begin(), expressible.end(), text) != expressible.end();
    if (!exact) {
      if (code_page == mlx::kCodePageUtf8) return 0;  // only a lone surrogate gets here
      if (used_default != nullptr) *used_default = 1;
    }
    const std::string bytes(text.begin(), text.end());  // the tests' paths are ASCII
    const int need = static_cast<int>(bytes.size()) + 1;
    if (size == 0) return need;
    if (need > size) return 0;
    std::memcpy(ansi, bytes.c_str(), bytes.size() + 1);
    return need;
  }

  uint32_t ShortPathName(const wchar_t* wide, wchar_t* short_path, uint32_t size) override {
    if (short_of != wide) return 0;
    const auto length = static_cast<uint32_t>(short_form.size());
    if (length >= size) return length + 1;
    std::wmemcpy(short_path, short_form.c_str(), length + 1);
    return length;
  }
};

struct FlagsRow {
  uint32_t code_page;
  uint32_t flags;
  bool asks_used_default;
};

TEST(AnsiPath, EachCodePageIsAskedAsWindowsRequires) {
  const FlagsRow rows[] = {
      {932, mlx::kNoBestFitChars, true},
      {1252, mlx::kNoBestFitChars, true},
      // UTF-8 refuses WC_NO_BEST_FIT_CHARS and a used-default flag.
      {65001, mlx::kErrorOnInvalidChars, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code_page);
    FakeCalls calls;
    calls.code_page = row.code_page;
    calls.expressible = {L"C:\\w\\a.EXE"};
    char ansi[64];
    EXPECT_TRUE(mlx::ConvertExactly(calls, L"C:\\w\\a.EXE", ansi, sizeof ansi));
    EXPECT_STREQ(ansi, "C:\\w\\a.EXE");
    ASSERT_EQ(calls.calls.size(), 1u);
    EXPECT_EQ(calls.calls[0].flags, row.flags);
    EXPECT_EQ(calls.calls[0].asked_used_default, row.asks_used_default);
  }
}

struct FormRow {
  const char* name;
  uint32_t code_page;
  bool exact;             // the path converts
  bool has_short;         // GetShortPathNameW answers
  bool short_exact;       // its answer converts
  int size;               // of the ANSI buffer
  AnsiPathForm form;
  const char* ansi;       // what the buffer holds
};

TEST(AnsiPath, ThePathElseItsShortFormElseTheCause) {
  const FormRow rows[] = {
      {"exact", 932, true, true, true, 64, AnsiPathForm::kExact, "C:\\k\\a.EXE"},
      {"short", 932, false, true, true, 64, AnsiPathForm::kShort, "C:\\K~1\\a.EXE"},
      // The volume keeps no short names: the "short" form still holds the
      // foreign name.
      {"no short name", 932, false, true, false, 64, AnsiPathForm::kNoShortName, ""},
      {"no short form at all", 932, false, false, false, 64, AnsiPathForm::kNotExpressible, ""},
      // A short form that converts but does not fit is no fault of the volume.
      {"short too long", 932, false, true, true, 8, AnsiPathForm::kNotExpressible, ""},
      // With UTF-8 as the code page every path converts as it is.
      {"utf-8", 65001, true, true, true, 64, AnsiPathForm::kExact, "C:\\k\\a.EXE"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCalls calls;
    calls.code_page = row.code_page;
    const std::wstring path = L"C:\\k\\a.EXE";  // "k" stands for a Korean name
    const std::wstring short_form = L"C:\\K~1\\a.EXE";
    if (row.exact) calls.expressible.push_back(path);
    if (row.short_exact) calls.expressible.push_back(short_form);
    if (row.has_short) {
      calls.short_of = path;
      calls.short_form = row.short_exact ? short_form : path;
    }
    char ansi[64] = "untouched";
    wchar_t work[64];
    EXPECT_EQ(mlx::ExpressPathInAnsi(calls, path.c_str(), ansi, row.size, work, 64), row.form);
    EXPECT_STREQ(ansi, row.ansi);
    for (const auto& call : calls.calls) {
      EXPECT_EQ(call.flags, mlx::ExactConversionFor(row.code_page).flags);
    }
  }
}

}  // namespace
