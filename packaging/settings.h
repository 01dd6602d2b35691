// Packaging settings: the password state that the front ends fill and the operations read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mlx {

inline constexpr size_t kPasswordStore = 64;  // 63 bytes of text and the terminator
inline constexpr size_t kPasswordMax = kPasswordStore - 1;
inline constexpr size_t kDigestSize = 8;
inline constexpr uint16_t kPasswordGiven = 0x0001;  // bit 0 of the password flags

// Which launcher template heads a compiled program. Any value but kTemplate16
// means the 32-bit one.
enum TemplateChoice : uint32_t {
  kTemplate16 = 0,  // resource 5000
  kTemplate32 = 1,  // resource 5010
};

struct PackagingSettings {
  TemplateChoice template_choice = kTemplate32;
  char password[kPasswordStore] = {};
  uint16_t password_flags = 0;
  uint8_t digest[kDigestSize] = {};
  uint8_t scrambling = 0;  // 1: the body is scrambled
};

}  // namespace mlx
