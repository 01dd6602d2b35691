// The dialog's libraries, from the system directory only, when first needed.
// A program downloaded into a folder anyone can write to must not load a DLL
// left there under a system library's name; and a silent command-line run,
// which shows no dialog, does not pay for loading them at all.
#include "compiler/win/system_libraries.h"

#include <cstdio>

namespace mlx {
namespace {

bool g_search_restricted = false;

template <typename Function>
Function SystemFunction(const char* library, const char* name) {
  HMODULE module = nullptr;
  if (g_search_restricted) {
    module = LoadLibraryExA(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  } else {
    // Without SetDefaultDllDirectories: the full path, whose folder is then
    // searched first for the library's own dependencies.
    char path[MAX_PATH + 16];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    if (length > 0 && length < MAX_PATH &&
        std::snprintf(path + length, sizeof path - length, "\\%s", library) > 0) {
      module = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

void RestrictLibrarySearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories")));
  g_search_restricted = set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void DragAcceptFilesFromSystem(HWND window, BOOL accept) {
  if (const auto call = SystemFunction<decltype(&DragAcceptFiles)>("shell32.dll", "DragAcceptFiles")) {
    call(window, accept);
  }
}

UINT DragQueryFileFromSystem(HDROP drop, UINT index, char* path, UINT size) {
  const auto call = SystemFunction<decltype(&DragQueryFileA)>("shell32.dll", "DragQueryFileA");
  return call != nullptr ? call(drop, index, path, size) : 0;
}

UINT DragQueryFileWFromSystem(HDROP drop, UINT index, wchar_t* path, UINT size) {
  const auto call = SystemFunction<decltype(&DragQueryFileW)>("shell32.dll", "DragQueryFileW");
  return call != nullptr ? call(drop, index, path, size) : 0;
}

BOOL DragQueryPointFromSystem(HDROP drop, POINT* point) {
  const auto call = SystemFunction<decltype(&DragQueryPoint)>("shell32.dll", "DragQueryPoint");
  return call != nullptr && call(drop, point);
}

void DragFinishFromSystem(HDROP drop) {
  if (const auto call = SystemFunction<decltype(&DragFinish)>("shell32.dll", "DragFinish")) call(drop);
}

BOOL GetOpenFileNameWFromSystem(OPENFILENAMEW* record) {
  const auto call =
      SystemFunction<decltype(&GetOpenFileNameW)>("comdlg32.dll", "GetOpenFileNameW");
  return call != nullptr && call(record);
}

}  // namespace mlx
