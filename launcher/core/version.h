// The interpreter's version gate.
#pragma once

#include <cstdint>

namespace mlx::launcher {

// Lowest accepted dwFileVersionMS: major 1 in the high word, minor 10 in the
// low word, i.e. 1.10. Compared as one unsigned number, so 1.9 (0x00010009) and
// every 0.x are refused while 1.11 and 2.0 pass; the build numbers in
// dwFileVersionLS play no part.
inline constexpr uint32_t kMinimumInterpreterVersion = 0x0001000A;

constexpr bool IsInterpreterVersionAccepted(uint32_t file_version_ms) {
  return file_version_ms >= kMinimumInterpreterVersion;
}

}  // namespace mlx::launcher
