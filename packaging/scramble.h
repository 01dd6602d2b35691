// Body scrambling with a running key that continues across chunks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mlx {

// Key of body byte i is (kKeyStart + kKeyStep * i) mod 256.
inline constexpr uint8_t kKeyStart = 110;
inline constexpr uint8_t kKeyStep = 115;

// The stored byte is ((p - (k + kScrambleOffset)) mod 256) XOR k. The offset is
// 680 as the format fixes it; only 680 mod 256 = 168 matters in 8 bits, i.e.
// forward adds 88 - k and inverse subtracts it again.
inline constexpr unsigned kScrambleOffset = 680;

// Transform `size` bytes in place; `key` is advanced past them, so the next
// chunk continues where this one ended.
void ScrambleForward(uint8_t* data, size_t size, uint8_t& key);
void ScrambleInverse(uint8_t* data, size_t size, uint8_t& key);

// The key `count` bytes after one of `key`, as the two calls above leave it.
constexpr uint8_t KeyAfter(uint8_t key, uint64_t count) {
  return static_cast<uint8_t>(key + kKeyStep * (count & 0xFF));
}

// The ways a stretch is transformed: 32 bytes at a time in wide vector lanes
// (AVX2), 16 bytes at a time in vector lanes, or a byte at a time on a
// processor without them. The two functions above take the fastest way the
// processor allows; these take the one given, so that the tests run each one
// the processor has (every x86-64 one has kLanes).
enum class ScrambleWay { kWideLanes, kLanes, kBytes };
bool ScrambleWayAvailable(ScrambleWay way);
void ScrambleForwardWith(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key);
void ScrambleInverseWith(ScrambleWay way, uint8_t* data, size_t size, uint8_t& key);

}  // namespace mlx
