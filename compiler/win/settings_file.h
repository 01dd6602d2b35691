// The settings file MLXKIT.INI, which holds the recent-file history: its
// path, and the history's view of it through the private-profile calls.
#pragma once

#include "compiler/history.h"
#include "packaging/paths.h"

namespace mlx {

// The module path with its base name replaced by "MLXKIT.INI" when that file
// can be written (it exists and opens for writing, or it can be created);
// else %APPDATA%\mlxkit\MLXKIT.INI, its folder made, when APPDATA is set and
// the path fits. Decided once per process. False, with `path` empty, when the
// module path does not fit or the result would not.
bool GetSettingsPath(char (&path)[kPathStore]);

// Section "Quire" of the settings file at `path`. Results of the profile
// calls are not looked at: a file that cannot be written keeps its history.
class SettingsFile final : public HistoryProfile {
 public:
  explicit SettingsFile(const char* path) : path_(path) {}
  void Read(const char* key, char* value, size_t size) override;
  void Write(const char* key, const char* value) override;

 private:
  const char* path_;
};

}  // namespace mlx
