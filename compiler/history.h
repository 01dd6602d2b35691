// Recent-file history: sixteen names in section "Quire" of the settings file,
// keys Hist01 (most recent) to Hist16.
#pragma once

#include <cstddef>

#include "packaging/paths.h"

namespace mlx {

inline constexpr int kHistorySize = 16;
inline constexpr size_t kHistoryValueStore = 512;  // values are read cut to 511 bytes
inline constexpr char kHistorySection[] = "Quire";
inline constexpr char kSettingsFileName[] = "MLXKIT.INI";

// The settings file as the history sees it: one section, string values.
struct HistoryProfile {
  // Reads `key`, the empty string when missing, cut to `size` - 1 bytes.
  virtual void Read(const char* key, char* value, size_t size) = 0;
  virtual void Write(const char* key, const char* value) = 0;

 protected:
  ~HistoryProfile() = default;
};

// "Hist%02d" of n, n from 1 to 16.
void HistoryKey(int n, char (&key)[8]);

// Moves `name` to Hist01: the entries above its old place move down by one,
// those below stay; a new name enters at the top and Hist16 is dropped.
// Entries are compared case-sensitively. Every key from the old place up to
// Hist01 is written, empty values included.
void PushHistory(HistoryProfile& profile, const char* name);

// Turns the program's module path in `path` into the settings file's path by
// putting "MLXKIT.INI" in place of its base name (whole characters are
// scanned, so a trail byte 0x5C is no separator):
//   C:\Tools\mlxkit32.exe -> C:\Tools\MLXKIT.INI     mlxkit32.exe -> MLXKIT.INI
//   Z:\<95 5C>\a.exe      -> Z:\<95 5C>\MLXKIT.INI   Z:\x<95 5C>.exe -> Z:\MLXKIT.INI
// Returns false, leaving `path` empty, when the result would not fit or
// `path` holds no terminator.
bool PlaceSettingsFileName(char (&path)[kPathStore], CharStepper next);

}  // namespace mlx
