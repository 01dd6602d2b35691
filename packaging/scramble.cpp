// Scrambling with a running key: byte i takes the key k + 115 * i (mod 256),
// so a lane of w bytes takes the keys of the lane before it plus 115 * w.
// The keys of one vector of lanes are set up once per call and then advance
// by that constant, with no table to look them up in. Lanes of 32 or 16
// bytes where the processor has them (AVX2 or SSE2, decided at run time;
// SSE2 is always there on x86-64; plain C++ vector code elsewhere), a byte
// at a time otherwise and for the last bytes of a stretch, so that the
// transform costs next to nothing against reading and writing.
#include "packaging/scramble.h"

#include <cstring>

namespace mlx {
namespace {

// Vector lanes: on 32-bit x86 SSE2 is optional and on any x86 AVX2 is, so
// the lane code is compiled for them by function attributes and used only
// when the processor has them. Elsewhere the lanes are plain vector code and
// the wide lanes are not used.
#if defined(__i386__) || defined(__x86_64__)
#define MLX_WIDE_LANES_TARGET __attribute__((target("avx2")))
bool WideLanesAvailable() {
  __builtin_cpu_init();  // safe to call again, and needed before main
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

constexpr auto kOffset = static_cast<uint8_t>(kScrambleOffset);  // 680 mod 256

constexpr uint8_t ForwardByte(uint8_t p, uint8_t k) {
  return static_cast<uint8_t>((p - static_cast<uint8_t>(k + kOffset)) ^ k);
}
constexpr uint8_t InverseByte(uint8_t s, uint8_t k) {
  return static_cast<uint8_t>((s ^ k) + static_cast<uint8_t>(k + kOffset));
}

// What the processor has, asked on first use: a caller may come from
// another file's static initialiser, before a global of this file would
// have been set.
struct ProcessorLanes {
  bool wide;
  bool lanes;
  ScrambleWay fastest;
};

const ProcessorLanes& Processor() {
  static const ProcessorLanes processor = [] {
    const bool wide = WideLanesAvailable();
    const bool lanes = LanesAvailable();
    return ProcessorLanes{wide, lanes,
                          wide    ? ScrambleWay::kWideLanes
                          : lanes ? ScrambleWay::kLanes
                                  : ScrambleWay::kBytes};
  }();
  return processor;
}

using Lanes = uint8_t __attribute__((vector_size(16)));
using WideLanes = uint8_t __attribute__((vector_size(32)));

template <bool kForward>
inline __attribute__((always_inline)) void TransformBytes(uint8_t* data, size_t size,
                                                          uint8_t& key) {
  uint8_t k = key;
  for (size_t i = 0; i < size; ++i) {
    data[i] = kForward ? ForwardByte(data[i], k) : InverseByte(data[i], k);
    k = static_cast<uint8_t>(k + kKeyStep);
  }
  key = k;
}

// Whole vectors of one type, then the bytes after the last one.
template <bool kForward, typename Vector>
inline __attribute__((always_inline)) void TransformLanes(uint8_t* data, size_t size,
                                                          uint8_t& key) {
  constexpr size_t kWidth = sizeof(Vector);
  constexpr auto kLaneStep = static_cast<uint8_t>(kKeyStep * kWidth);
  Vector k;
  for (size_t j = 0; j < kWidth; ++j) k[j] = KeyAfter(key, j);
  size_t i = 0;
  for (; i + kWidth <= size; i += kWidth) {
    Vector v;
    std::memcpy(&v, data + i, kWidth);
    const Vector c = k + kOffset;
    if constexpr (kForward) {
      v = (v - c) ^ k;
    } else {
      v = (v ^ k) + c;
    }
    std::memcpy(data + i, &v, kWidth);
    k += kLaneStep;
  }
  key = KeyAfter(key, i);
  TransformBytes<kForward>(data + i, size - i, key);
}

template <bool kForward>
MLX_WIDE_LANES_TARGET void TransformInWideLanes(uint8_t* data, size_t size, uint8_t& key) {
  TransformLanes<kForward, WideLanes>(data, size, key);
}

template <bool kForward>
MLX_LANES_TARGET void TransformInLanes(uint8_t* data, size_t size, uint8_t& key) {
  TransformLanes<kForward, Lanes>(data, size, key);
}

template <bool kForward>
void Transform(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key) {
  if (way == ScrambleWay::kWideLanes) {
    TransformInWideLanes<kForward>(data, size, key);
  } else if (way == ScrambleWay::kLanes) {
    TransformInLanes<kForward>(data, size, key);
  } else {
    TransformBytes<kForward>(data, size, key);
  }
}

}  // namespace

bool ScrambleWayAvailable(ScrambleWay way) {
  return way == ScrambleWay::kBytes || (way == ScrambleWay::kLanes && Processor().lanes) ||
         (way == ScrambleWay::kWideLanes && Processor().wide);
}

void ScrambleForward(uint8_t* data, size_t size, uint8_t& key) {
  Transform<true>(Processor().fastest, data, size, key);
}

void ScrambleInverse(uint8_t* data, size_t size, uint8_t& key) {
  Transform<false>(Processor().fastest, data, size, key);
}

void ScrambleForwardWith(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key) {
  Transform<true>(way, data, size, key);
}

void ScrambleInverseWith(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key) {
  Transform<false>(way, data, size, key);
}

}  // namespace mlx
