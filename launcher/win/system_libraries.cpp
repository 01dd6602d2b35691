// Libraries beyond kernel32, loaded from the system directory only and only
// when first needed. A compiled program is often started from a folder anyone
// can write to (Downloads): a DLL found there by name must never be loaded.
// kernel32, the only static import, is a known DLL, which Windows always takes
// from its own directory. Loading the others only on the paths that need them
// keeps the start short where nothing is shown and the interpreter lies
// beside the program (under Wine, advapi32 alone brings in three more).
#include "launcher/core/text.h"
#include "launcher/win/launcher.h"

namespace mlx::launcher {
namespace {

// The functions of each library, in the order of its slots in launcher.h,
// each name terminated; an empty name ends the list.
const char kUserNames[] =
    "GetFocus\0wsprintfW\0PostMessageA\0GetMessageA\0TranslateMessage\0DispatchMessageA\0"
    "MessageBoxW\0";
const char kVersionNames[] = "GetFileVersionInfoA\0VerQueryValueA\0";
const char kRegistryNames[] = "RegOpenKeyA\0RegQueryValueA\0RegCloseKey\0";

bool g_search_restricted;
FARPROC g_user[kUserFunctionCount];
FARPROC g_version[kVersionFunctionCount];
FARPROC g_registry[kRegistryFunctionCount];

// Where the system can restrict a library search to its own directory
// (SetDefaultDllDirectories is there), by name; elsewhere by the full path of
// the system directory, whose own folder is then searched first for the
// library's dependencies.
HMODULE LoadSystemLibrary(const char* name) {
  if (g_search_restricted) return LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  char path[MAX_PATH + 16];
  const UINT length = GetSystemDirectoryA(path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH || !AppendText(path, sizeof path, "\\") ||
      !AppendText(path, sizeof path, name)) {
    return nullptr;
  }
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Fills `slots` once; false when the library or a function is missing.
bool LoadFunctions(const char* library, const char* names, FARPROC* slots) {
  if (slots[0] != nullptr) return true;
  const HMODULE module = LoadSystemLibrary(library);
  if (module == nullptr) return false;
  FARPROC* slot = slots;
  for (const char* name = names; *name != '\0'; name += TextLength(name) + 1) {
    if ((*slot++ = GetProcAddress(module, name)) == nullptr) {
      slots[0] = nullptr;
      return false;
    }
  }
  return true;
}

}  // namespace

void RestrictLibrarySearch() {
  using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
  const auto set_default = As<SetDefaultDllDirectoriesFunction>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories"));
  g_search_restricted = set_default != nullptr && set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

const FARPROC* User32() { return LoadFunctions("user32.dll", kUserNames, g_user) ? g_user : nullptr; }

const FARPROC* Advapi32() {
  return LoadFunctions("advapi32.dll", kRegistryNames, g_registry) ? g_registry : nullptr;
}

const FARPROC* Version() {
  return LoadFunctions("version.dll", kVersionNames, g_version) ? g_version : nullptr;
}

}  // namespace mlx::launcher
