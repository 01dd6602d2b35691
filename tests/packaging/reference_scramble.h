// Scrambling as the format defines it, one byte and one key at a time: the
// one reference of the tests, written without the core's code. The key of
// body byte i is 110 + 115 i (mod 256); a plain byte p is stored as
// (p - (k + 680)) XOR k and turned back as (s XOR k) + (k + 680), all in
// unsigned 8 bits.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace mlx::test {

inline uint8_t ReferenceScrambleByte(uint8_t p, uint8_t k) {
  return static_cast<uint8_t>(static_cast<uint8_t>(p - static_cast<uint8_t>(k + 680)) ^ k);
}

inline uint8_t ReferenceUnscrambleByte(uint8_t s, uint8_t k) {
  return static_cast<uint8_t>((s ^ k) + static_cast<uint8_t>(k + 680));
}

inline uint8_t NextReferenceKey(uint8_t k) { return static_cast<uint8_t>(k + 115); }

// A whole body, the key starting at 110, through `byte` (one of the two above).
inline std::vector<uint8_t> ReferenceTransform(std::vector<uint8_t> body,
                                               uint8_t (*byte)(uint8_t, uint8_t)) {
  uint8_t k = 110;
  for (auto& b : body) {
    b = byte(b, k);
    k = NextReferenceKey(k);
  }
  return body;
}

inline std::vector<uint8_t> ReferenceScramble(std::vector<uint8_t> body) {
  return ReferenceTransform(std::move(body), ReferenceScrambleByte);
}

inline std::vector<uint8_t> ReferenceUnscramble(std::vector<uint8_t> body) {
  return ReferenceTransform(std::move(body), ReferenceUnscrambleByte);
}

}  // namespace mlx::test
