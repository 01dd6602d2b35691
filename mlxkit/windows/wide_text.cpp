// UTF-8 <-> UTF-16 for the W calls, and the long-path form of a path.
#include "mlxkit/windows/wide_text.h"

#include <windows.h>

#include "packaging/resources/utf16_text.h"

namespace mlx::kit {
namespace {

// Every call takes a full path shorter than this without the prefix (folders
// have the lowest limit, MAX_PATH less room for an 8.3 name).
constexpr DWORD kShortPath = MAX_PATH - 12;

}  // namespace

bool WideFromUtf8(std::string_view utf8, std::wstring& out) {
  std::u16string units;
  if (!res::Utf8ToUtf16(utf8, units)) return false;
  out.assign(units.begin(), units.end());
  return true;
}

std::string Utf8FromWide(std::wstring_view wide) {
  return res::Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

bool WidePath(const char* utf8, std::wstring& out) {
  std::wstring path;
  if (!WideFromUtf8(utf8, path)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
    out = std::move(path);
    return true;
  }
  // The full path's length decides; GetFullPathNameW is text work only and
  // takes any length.
  const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0 || need - 1 < kShortPath) {
    out = std::move(path);  // short, or nothing to make full: the call says what is wrong
    return true;
  }
  std::wstring full(need, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (length == 0 || length >= need) {
    out = std::move(path);
    return true;
  }
  full.resize(length);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    out = std::move(full);
  } else if (full.starts_with(L"\\\\")) {
    out = L"\\\\?\\UNC\\" + full.substr(2);
  } else {
    out = L"\\\\?\\" + full;
  }
  return true;
}

}  // namespace mlx::kit
