// Scrambling through a 256-entry key pattern: the key repeats every 256 bytes
// (115 is odd), so a run of up to 256 bytes takes its keys from one stretch of
// the pattern. Runs go 32 or 16 bytes at a time through vector lanes where the
// processor has them (AVX2 or SSE2, decided at run time; SSE2 is always there
// on x86-64; plain C++ vector code elsewhere), and a byte at a time otherwise,
// so that the transform costs next to nothing against reading and writing.
#include "packaging/scramble.h"

#include <array>
#include <cstring>

namespace mlx {
namespace {

// Vector lanes: on 32-bit x86 SSE2 is optional, and AVX2 is everywhere, so
// the lane code is compiled for them by function attributes and used only
// when the processor has them. Elsewhere the lanes are plain vector code and
// the wide lanes are not used.
#if defined(__i386__) || defined(__x86_64__)
#define MLX_WIDE_LANES_TARGET __attribute__((target("avx2")))
bool WideLanesAvailable() {
  __builtin_cpu_init();  // this runs from a static initialiser
  return __builtin_cpu_supports("avx2");
}
#else
#define MLX_WIDE_LANES_TARGET
bool WideLanesAvailable() { return false; }
#endif
#if defined(__i386__)
#define MLX_LANES_TARGET __attribute__((target("sse2")))
bool LanesAvailable() {
  __builtin_cpu_init();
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

const bool kWideLanes = WideLanesAvailable();
const bool kLanes = LanesAvailable();
const ScrambleWay kProcessorWay = kWideLanes ? ScrambleWay::kWideLanes
                                  : kLanes   ? ScrambleWay::kLanes
                                             : ScrambleWay::kBytes;

using Lanes = uint8_t __attribute__((vector_size(16)));
using WideLanes = uint8_t __attribute__((vector_size(32)));

// Lanes of one vector type over one run of `size` <= 256 bytes whose keys
// are keys[0..size); the bytes after the last whole lane one at a time.
template <bool kForward, typename Vector>
inline __attribute__((always_inline)) void TransformRun(uint8_t* data, size_t size,
                                                        const uint8_t* keys) {
  constexpr size_t kWidth = sizeof(Vector);
  size_t i = 0;
  for (; i + kWidth <= size; i += kWidth) {
    Vector v;
    Vector k;
    std::memcpy(&v, data + i, kWidth);
    std::memcpy(&k, keys + i, kWidth);
    const Vector c = k + kOffset;
    if constexpr (kForward) {
      v = (v - c) ^ k;
    } else {
      v = (v ^ k) + c;
    }
    std::memcpy(data + i, &v, kWidth);
  }
  for (; i < size; ++i) {
    data[i] = kForward ? ForwardByte(data[i], keys[i]) : InverseByte(data[i], keys[i]);
  }
}

template <bool kForward>
inline __attribute__((always_inline)) void TransformRunBytes(uint8_t* data, size_t size,
                                                             const uint8_t* keys) {
  for (size_t i = 0; i < size; ++i) {
    data[i] = kForward ? ForwardByte(data[i], keys[i]) : InverseByte(data[i], keys[i]);
  }
}

// The whole stretch, run by run, from the key pattern's `phase` on; returns
// the phase after it. Inlined into one function per way, so that the loop
// over the runs is compiled for that way's lanes too.
template <typename Run>
inline __attribute__((always_inline)) size_t TransformRuns(uint8_t* data, size_t size,
                                                           size_t phase, Run run_of) {
  while (size > 0) {
    const size_t run = size < 256 ? size : 256;
    run_of(data, run, kPattern.key.data() + phase);
    data += run;
    size -= run;
    phase = (phase + run) & 0xFF;
  }
  return phase;
}

template <bool kForward>
MLX_WIDE_LANES_TARGET size_t TransformInWideLanes(uint8_t* data, size_t size, size_t phase) {
  return TransformRuns(data, size, phase, TransformRun<kForward, WideLanes>);
}

template <bool kForward>
MLX_LANES_TARGET size_t TransformInLanes(uint8_t* data, size_t size, size_t phase) {
  return TransformRuns(data, size, phase, TransformRun<kForward, Lanes>);
}

template <bool kForward>
size_t TransformInBytes(uint8_t* data, size_t size, size_t phase) {
  return TransformRuns(data, size, phase, TransformRunBytes<kForward>);
}

template <bool kForward>
void Transform(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key) {
  const size_t phase = kPattern.phase_of[key];
  size_t after = 0;
  if (way == ScrambleWay::kWideLanes) {
    after = TransformInWideLanes<kForward>(data, size, phase);
  } else if (way == ScrambleWay::kLanes) {
    after = TransformInLanes<kForward>(data, size, phase);
  } else {
    after = TransformInBytes<kForward>(data, size, phase);
  }
  key = kPattern.key[after];
}

}  // namespace

bool ScrambleWayAvailable(ScrambleWay way) {
  return way == ScrambleWay::kBytes || (way == ScrambleWay::kLanes && kLanes) ||
         (way == ScrambleWay::kWideLanes && kWideLanes);
}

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
