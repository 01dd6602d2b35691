// The settings file, over the private-profile calls: beside the program, or
// in the user's application data when the program's folder cannot take it
// (decided as settings_file.h says).
#include "compiler/win/settings_file.h"

#include <windows.h>

#include "compiler/win/compiler.h"

namespace mlx {
namespace {

constexpr char kUserSettingsFolder[] = "\\mlxkit";

// A file (not a directory) is there at `path`.
bool IsFileThere(const char* path) {
  const DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The existing file at `path` opens for writing.
bool OpensForWriting(const char* path) {
  const HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

// %APPDATA%\mlxkit\MLXKIT.INI. False when APPDATA is not set or the path
// would not fit.
bool GetUserSettingsPath(char (&path)[kPathStore]) {
  const DWORD length = GetEnvironmentVariableA("APPDATA", path, kPathStore);
  if (length == 0 ||
      length + sizeof kUserSettingsFolder + 1 + sizeof kSettingsFileName > kPathStore) {
    return false;
  }
  lstrcatA(path, kUserSettingsFolder);
  lstrcatA(path, "\\");
  lstrcatA(path, kSettingsFileName);
  return true;
}

// MLXKIT.INI beside the program. With a size of 511 a longer module path
// comes back cut to 511 bytes, which names no file; the last byte of the
// store stays free.
// Makes the folder of the per-user settings file `path` when it is missing.
void MakeUserSettingsFolder(const char* path) {
  char folder[kPathStore];
  lstrcpyA(folder, path);
  // Cut off its "\MLXKIT.INI".
  folder[static_cast<size_t>(lstrlenA(folder)) - sizeof kSettingsFileName] = '\0';
  CreateDirectoryA(folder, nullptr);
}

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

enum class Where { kNone, kUndecided, kBeside, kUser };

struct Decision {
  Where where = Where::kNone;
  char beside[kPathStore] = "";
  char user[kPathStore] = "";
  bool user_known = false;
};

// Decided at the first use (the dialog's start), so that reading and writing
// the history always meet the same file.
Decision& Settings() {
  static Decision decision;
  static bool made = false;
  if (made) return decision;
  made = true;
  if (!GetSettingsPathBeside(decision.beside)) return decision;
  decision.user_known = GetUserSettingsPath(decision.user);
  if (IsFileThere(decision.beside) && OpensForWriting(decision.beside)) {
    decision.where = Where::kBeside;
  } else if (decision.user_known && IsFileThere(decision.user)) {
    decision.where = Where::kUser;
  } else {
    decision.where = Where::kUndecided;
  }
  return decision;
}

}  // namespace

void SettingsFile::Read(const char* key, char* value, size_t size) {
  const Decision& settings = Settings();
  if (settings.where != Where::kBeside && settings.where != Where::kUser) {
    if (size > 0) value[0] = '\0';
    return;
  }
  GetPrivateProfileStringA(kHistorySection, key, "", value, static_cast<DWORD>(size),
                           settings.where == Where::kBeside ? settings.beside : settings.user);
}

void SettingsFile::Write(const char* key, const char* value) {
  Decision& settings = Settings();
  if (settings.where == Where::kUndecided) {
    if (WritePrivateProfileStringA(kHistorySection, key, value, settings.beside)) {
      settings.where = Where::kBeside;
      return;
    }
    if (!settings.user_known) return;
    // Its folder, made only now that a history is written there.
    MakeUserSettingsFolder(settings.user);
    settings.where = Where::kUser;
  }
  if (settings.where == Where::kBeside || settings.where == Where::kUser) {
    WritePrivateProfileStringA(kHistorySection, key, value,
                               settings.where == Where::kBeside ? settings.beside : settings.user);
  }
}

}  // namespace mlx
