// The launcher templates of the tests' own mlxkit build (mlxkit_fixture):
// stand-ins of 28,672 and 37,376 bytes, so that the command can be tested whole
// whether or not the cross build has made the real launchers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mlx::test {

inline constexpr size_t kFixture32Size = 28672;  // template 5010
inline constexpr size_t kFixture16Size = 37376;  // template 5000

// "MZ" and then bytes that differ between the two templates from the third on.
inline std::vector<uint8_t> FixtureTemplateBytes(uint16_t id) {
  const bool is16 = id == 5000;
  std::vector<uint8_t> bytes(is16 ? kFixture16Size : kFixture32Size);
  uint32_t x = is16 ? 0x16161616u : 0x32323232u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  bytes[0] = 'M';
  bytes[1] = 'Z';
  bytes[2] = is16 ? 0x16 : 0x32;
  return bytes;
}

}  // namespace mlx::test
