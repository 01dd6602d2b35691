// The errors Windows gives when another program has a file open in a way that
// keeps it from being opened for writing, renamed or replaced.
#pragma once

#include <windows.h>

namespace mlx {

inline bool IsHeldByAnother(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

}  // namespace mlx
