// The settings file, over the private-profile calls: beside the program, or
// in the user's application data when the program's folder cannot take it.
#include "compiler/win/settings_file.h"

#include <windows.h>

#include "compiler/win/compiler.h"

namespace mlx {
namespace {

constexpr char kUserSettingsFolder[] = "\\mlxkit";

// Whether the settings file at `path` can be written: it opens for writing,
// or, when it is missing, it can be created. The probe leaves no file
// behind, so a folder that can take it looks exactly as before.
bool CanWriteSettings(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
    file = CreateFileA(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// %APPDATA%\mlxkit\MLXKIT.INI, its folder made when missing. False when
// APPDATA is not set or the path would not fit.
bool GetUserSettingsPath(char (&path)[kPathStore]) {
  const DWORD length = GetEnvironmentVariableA("APPDATA", path, kPathStore);
  if (length == 0 ||
      length + sizeof kUserSettingsFolder + 1 + sizeof kSettingsFileName > kPathStore) {
    return false;
  }
  lstrcatA(path, kUserSettingsFolder);
  CreateDirectoryA(path, nullptr);
  lstrcatA(path, "\\");
  lstrcatA(path, kSettingsFileName);
  return true;
}

// MLXKIT.INI beside the program. With a size of 511 a longer module path
// comes back cut to 511 bytes, which names no file; the last byte of the
// store stays free.
bool GetSettingsPathBeside(char (&path)[kPathStore]) {
  constexpr DWORD kSize = kPathStore - 1;
  const DWORD length = GetModuleFileNameA(g_instance, path, kSize);
  if (length == 0 || length >= kSize) {
    path[0] = '\0';
    return false;
  }
  path[length] = '\0';
  return PlaceSettingsFileName(path, NextAnsiChar);
}

}  // namespace

bool GetSettingsPath(char (&path)[kPathStore]) {
  // Decided once, at the first use (the dialog's start), so that reading
  // and writing the history always meet the same file.
  static char settings[kPathStore];
  static bool decided = false;
  static bool found = false;
  if (!decided) {
    decided = true;
    found = GetSettingsPathBeside(settings);
    // An installed copy (Program Files) cannot write beside itself and is
    // not redirected elsewhere by the system; it keeps the history per user.
    if (found && !CanWriteSettings(settings)) {
      char user[kPathStore];
      if (GetUserSettingsPath(user)) lstrcpyA(settings, user);
    }
  }
  lstrcpyA(path, settings);
  return found;
}

void SettingsFile::Read(const char* key, char* value, size_t size) {
  GetPrivateProfileStringA(kHistorySection, key, "", value, static_cast<DWORD>(size), path_);
}

void SettingsFile::Write(const char* key, const char* value) {
  WritePrivateProfileStringA(kHistorySection, key, value, path_);
}

}  // namespace mlx
