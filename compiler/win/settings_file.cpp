// The settings file beside the program, over the private-profile calls.
#include "compiler/win/settings_file.h"

#include <windows.h>

#include "compiler/win/compiler.h"

namespace mlx {

bool GetSettingsPath(char (&path)[kPathStore]) {
  // With a size of 511 a longer module path comes back cut to 511 bytes,
  // which names no file; the last byte of the store stays free.
  constexpr DWORD kSize = kPathStore - 1;
  const DWORD length = GetModuleFileNameA(g_instance, path, kSize);
  if (length == 0 || length >= kSize) {
    path[0] = '\0';
    return false;
  }
  path[length] = '\0';
  return PlaceSettingsFileName(path, NextAnsiChar);
}

void SettingsFile::Read(const char* key, char* value, size_t size) {
  GetPrivateProfileStringA(kHistorySection, key, "", value, static_cast<DWORD>(size), path_);
}

void SettingsFile::Write(const char* key, const char* value) {
  WritePrivateProfileStringA(kHistorySection, key, value, path_);
}

}  // namespace mlx
