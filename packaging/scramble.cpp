// Scrambling through a 256-entry key pattern: the key repeats every 256 bytes
// (115 is odd), so each byte needs one add and one XOR from tables.
#include "packaging/scramble.h"

#include <array>

namespace mlx {
namespace {

struct KeyPattern {
  // key[i] is the key of the i-th byte after kKeyStart, over two cycles so
  // that a run of 256 bytes can start at any phase; a chunk that starts at
  // another key starts at that key's phase.
  std::array<uint8_t, 512> key{};
  std::array<uint8_t, 256> phase_of{};  // key value -> position in the cycle

  constexpr KeyPattern() {
    uint8_t k = kKeyStart;
    for (size_t i = 0; i < key.size(); ++i) {
      key[i] = k;
      if (i < 256) phase_of[k] = static_cast<uint8_t>(i);
      k = static_cast<uint8_t>(k + kKeyStep);
    }
  }
};

constexpr KeyPattern kPattern;

constexpr uint8_t Offset(uint8_t k) {
  return static_cast<uint8_t>(k + kScrambleOffset);
}

}  // namespace

void ScrambleForward(uint8_t* data, size_t size, uint8_t& key) {
  size_t phase = kPattern.phase_of[key];
  while (size > 0) {
    const size_t run = size < 256 ? size : 256;
    const uint8_t* keys = kPattern.key.data() + phase;
    for (size_t i = 0; i < run; ++i) {
      data[i] = static_cast<uint8_t>((data[i] - Offset(keys[i])) ^ keys[i]);
    }
    data += run;
    size -= run;
    phase = (phase + run) & 0xFF;
  }
  key = kPattern.key[phase];
}

void ScrambleInverse(uint8_t* data, size_t size, uint8_t& key) {
  size_t phase = kPattern.phase_of[key];
  while (size > 0) {
    const size_t run = size < 256 ? size : 256;
    const uint8_t* keys = kPattern.key.data() + phase;
    for (size_t i = 0; i < run; ++i) {
      data[i] = static_cast<uint8_t>((data[i] ^ keys[i]) + Offset(keys[i]));
    }
    data += run;
    size -= run;
    phase = (phase + run) & 0xFF;
  }
  key = kPattern.key[phase];
}

}  // namespace mlx
