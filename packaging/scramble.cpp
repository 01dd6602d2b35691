// Scrambling through a 256-entry key pattern: the key repeats every 256 bytes
// (115 is odd), so a run of up to 256 bytes takes its keys from one stretch of
// the pattern. Runs go 16 bytes at a time through vector lanes where the
// processor has them (SSE2: decided at run time on 32-bit x86, always there on
// x86-64; plain C++ vector code elsewhere), and a byte at a time otherwise, so
// that the transform costs next to nothing against reading and writing.
#include "packaging/scramble.h"

#include <array>
#include <cstring>

namespace mlx {
namespace {

// Vector lanes: on 32-bit x86 SSE2 is optional, so the lane code is compiled
// for it by a function attribute and used only when the processor has it.
#if defined(__i386__)
#define MLX_LANES_TARGET __attribute__((target("sse2")))
bool LanesAvailable() {
  __builtin_cpu_init();  // this runs from a static initialiser
  return __builtin_cpu_supports("sse2");
}
#else
#define MLX_LANES_TARGET
bool LanesAvailable() { return true; }
#endif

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
constexpr auto kOffset = static_cast<uint8_t>(kScrambleOffset);  // 680 mod 256

constexpr uint8_t ForwardByte(uint8_t p, uint8_t k) {
  return static_cast<uint8_t>((p - static_cast<uint8_t>(k + kOffset)) ^ k);
}
constexpr uint8_t InverseByte(uint8_t s, uint8_t k) {
  return static_cast<uint8_t>((s ^ k) + static_cast<uint8_t>(k + kOffset));
}

using Lanes = uint8_t __attribute__((vector_size(16)));

const ScrambleWay kProcessorWay = LanesAvailable() ? ScrambleWay::kLanes : ScrambleWay::kBytes;

// One run of `size` <= 256 bytes whose keys are keys[0..size).
template <bool kForward>
MLX_LANES_TARGET void TransformRunInLanes(uint8_t* data, size_t size, const uint8_t* keys) {
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    Lanes v;
    Lanes k;
    std::memcpy(&v, data + i, 16);
    std::memcpy(&k, keys + i, 16);
    const Lanes c = k + kOffset;
    if constexpr (kForward) {
      v = (v - c) ^ k;
    } else {
      v = (v ^ k) + c;
    }
    std::memcpy(data + i, &v, 16);
  }
  for (; i < size; ++i) {
    data[i] = kForward ? ForwardByte(data[i], keys[i]) : InverseByte(data[i], keys[i]);
  }
}

template <bool kForward>
void TransformRunBytes(uint8_t* data, size_t size, const uint8_t* keys) {
  for (size_t i = 0; i < size; ++i) {
    data[i] = kForward ? ForwardByte(data[i], keys[i]) : InverseByte(data[i], keys[i]);
  }
}

template <bool kForward>
void Transform(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key) {
  size_t phase = kPattern.phase_of[key];
  while (size > 0) {
    const size_t run = size < 256 ? size : 256;
    const uint8_t* keys = kPattern.key.data() + phase;
    if (way == ScrambleWay::kLanes) {
      TransformRunInLanes<kForward>(data, run, keys);
    } else {
      TransformRunBytes<kForward>(data, run, keys);
    }
    data += run;
    size -= run;
    phase = (phase + run) & 0xFF;
  }
  key = kPattern.key[phase];
}

}  // namespace

void ScrambleForward(uint8_t* data, size_t size, uint8_t& key) {
  Transform<true>(kProcessorWay, data, size, key);
}

void ScrambleInverse(uint8_t* data, size_t size, uint8_t& key) {
  Transform<false>(kProcessorWay, data, size, key);
}

void ScrambleForwardWith(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key) {
  Transform<true>(way, data, size, key);
}

void ScrambleInverseWith(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key) {
  Transform<false>(way, data, size, key);
}

}  // namespace mlx
