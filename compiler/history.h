// Recent-file history: sixteen names in section "Quire" of the settings file,
// keys Hist01 (most recent) to Hist16.
#pragma once

#include <cstddef>

namespace mlx {

inline constexpr int kHistorySize = 16;
inline constexpr size_t kHistoryValueStore = 512;  // values are read cut to 511 bytes
inline constexpr char kHistorySection[] = "Quire";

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

}  // namespace mlx
