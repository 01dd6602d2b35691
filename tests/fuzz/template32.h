// The built 32-bit launcher template, read once, for the fuzz targets that
// put resources on it or report on programs made from it (MLX_TEMPLATE32 is
// its path; empty when the cross build has not made it).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

namespace mlx::fuzz {

inline const std::vector<uint8_t>& Template32() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(MLX_TEMPLATE32, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

}  // namespace mlx::fuzz
