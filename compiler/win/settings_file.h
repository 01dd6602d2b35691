// The settings file MLXKIT.INI, which holds the recent-file history: where it
// is, and the history's view of it through the private-profile calls.
#pragma once

#include "compiler/history.h"
#include "packaging/paths.h"

namespace mlx {

// The history's file, decided once per process and never by a probe file:
//   - MLXKIT.INI beside the program when it is there as a file and opens for
//     writing (opening an existing file makes nothing);
//   - else %APPDATA%\mlxkit\MLXKIT.INI when that file is there;
//   - else nothing is read (there is no history yet) and the first write
//     decides: beside the program when it can be written there, else per
//     user (the folder is made then), as for a copy installed under Program
//     Files or in a folder that Controlled Folder Access guards.
// Two copies started together therefore never split the history between
// the two files, and a folder that takes no file is not asked to at every
// start. No file at all when the module path does not fit.
class SettingsFile final : public HistoryProfile {
 public:
  // Section "Quire". Results of the profile calls are looked at only to
  // decide where a first history goes; a file that cannot be written keeps
  // its history.
  void Read(const char* key, char* value, size_t size) override;
  void Write(const char* key, const char* value) override;
};

}  // namespace mlx
