// Recent-file history update.
#include "compiler/history.h"

#include <cstring>

namespace mlx {

// Fills all eight bytes: "Hist", then the tens and units digits of n, then two terminators, so n =
// 7 gives "Hist07" and n = 16 gives "Hist16".
void HistoryKey(int n, char (&key)[8]) {
  key[0] = 'H';
  key[1] = 'i';
  key[2] = 's';
  key[3] = 't';
  key[4] = static_cast<char>('0' + n / 10);
  key[5] = static_cast<char>('0' + n % 10);
  key[6] = '\0';
  key[7] = '\0';
}

void PushHistory(HistoryProfile& profile, const char* name) {
  char key[8];
  char value[kHistoryValueStore];

  // When `name` is not found, position stays 16, so the shift below starts at Hist16 and its old
  // value is overwritten, which drops it.
  int position = kHistorySize;
  for (int n = 1; n <= kHistorySize; ++n) {
    HistoryKey(n, key);
    profile.Read(key, value, sizeof value);
    if (std::strcmp(value, name) == 0) {
      position = n;
      break;
    }
  }

  // Copies downward from the old place, so nothing is read after it is overwritten. With the name
  // at Hist05, Hist04 goes to Hist05, and so on until Hist01 goes to Hist02.
  for (int k = position; k >= 2; --k) {
    HistoryKey(k - 1, key);
    profile.Read(key, value, sizeof value);
    HistoryKey(k, key);
    profile.Write(key, value);
  }
  HistoryKey(1, key);
  profile.Write(key, name);
}

bool PlaceSettingsFileName(char (&path)[kPathStore], CharStepper next) {
  if (strnlen(path, kPathStore) == kPathStore) {
    path[0] = '\0';
    return false;
  }
  const auto base = static_cast<size_t>(FindBaseName(path, next) - path);
  // The size of the name counts its terminator, so the base name must start within the store's
  // first 501 bytes.
  if (base + sizeof kSettingsFileName > kPathStore) {
    path[0] = '\0';
    return false;
  }
  std::memcpy(path + base, kSettingsFileName, sizeof kSettingsFileName);
  return true;
}

}  // namespace mlx
