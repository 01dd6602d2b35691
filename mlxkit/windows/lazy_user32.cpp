// user32 for libcrypto, loaded at the first call instead of at start.
//
// libcrypto imports three user32 functions, for its fatal-error output only
// (is this a service? then a message box). Importing user32 loads it and
// gdi32, win32u, imm32 and version with it at every start, which is most of
// mlxkit.exe's start under Wine (19 ms of processor time against 10 ms
// without). The import slots libcrypto calls through are defined here, under
// the names the import library gives them, so that the linker takes these
// and not user32's; each points at a function that loads user32 when it is
// first called and then calls the real one.
#include <windows.h>

namespace {

// The user32 function `name`, or null when user32 or the function cannot be had.
template <typename Function>
Function User32(const char* name) {
  static const HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)));
}

HWINSTA WINAPI LazyGetProcessWindowStation() {
  using Function = HWINSTA(WINAPI*)();
  static const Function real = User32<Function>("GetProcessWindowStation");
  if (real == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return real();
}

BOOL WINAPI LazyGetUserObjectInformationW(HANDLE object, int index, PVOID info, DWORD length,
                                          LPDWORD needed) {
  using Function = BOOL(WINAPI*)(HANDLE, int, PVOID, DWORD, LPDWORD);
  static const Function real = User32<Function>("GetUserObjectInformationW");
  if (real == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return real(object, index, info, length, needed);
}

int WINAPI LazyMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  using Function = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  static const Function real = User32<Function>("MessageBoxW");
  return real == nullptr ? 0 : real(owner, text, caption, type);
}

}  // namespace

// The import slots, by the import library's names for them (stdcall: the
// argument bytes after the '@').
extern "C" {
extern HWINSTA(WINAPI* const imp_GetProcessWindowStation)() __asm__(
    "__imp__GetProcessWindowStation@0");
HWINSTA(WINAPI* const imp_GetProcessWindowStation)() = LazyGetProcessWindowStation;

extern BOOL(WINAPI* const imp_GetUserObjectInformationW)(HANDLE, int, PVOID, DWORD, LPDWORD)
    __asm__("__imp__GetUserObjectInformationW@20");
BOOL(WINAPI* const imp_GetUserObjectInformationW)(HANDLE, int, PVOID, DWORD, LPDWORD) =
    LazyGetUserObjectInformationW;

extern int(WINAPI* const imp_MessageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT) __asm__(
    "__imp__MessageBoxW@16");
int(WINAPI* const imp_MessageBoxW)(HWND, LPCWSTR, LPCWSTR, UINT) = LazyMessageBoxW;
}
