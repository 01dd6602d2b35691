// The file probe on Windows: a file counts as present when it can be opened
// for reading (a directory cannot, so it counts as missing).
#pragma once

#include <windows.h>

namespace mlx {

inline bool IsMissingOnDisk(const char* path) {
  const HFILE file = _lopen(path, OF_READ);
  if (file == HFILE_ERROR) return true;
  _lclose(file);
  return false;
}

}  // namespace mlx
