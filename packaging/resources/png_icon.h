// Icons from a PNG: a square image of at least 256 pixels becomes an icon
// file (.ico bytes) of 16, 20, 24, 32, 40, 48, 64 and 256 pixels, scaled
// down by area averaging in linear light with premultiplied alpha; the 256
// image stored as PNG, the smaller ones as 32-bit bitmaps. Integer
// arithmetic only, so that every system gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mlx::res {

inline constexpr uint32_t kPngIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};
inline constexpr uint32_t kPngIconMinSide = 256;
inline constexpr uint32_t kPngIconMaxSide = 4096;  // larger images are refused

// Whether `file` starts with the PNG signature (89 50 4E 47 0D 0A 1A 0A).
bool IsPng(std::span<const uint8_t> file);

// The icon file made from the PNG `png`; false with the reason when it is
// broken, not square, smaller than 256 or larger than 4096 pixels a side.
bool IconFileFromPng(std::span<const uint8_t> png, std::vector<uint8_t>& icon_file,
                     std::string& error);

// RGBA pixels, 8 bits a channel, rows top to bottom, not premultiplied.
struct RgbaImage {
  uint32_t side = 0;
  std::vector<uint8_t> pixels;  // side * side * 4
};

// `image` scaled to `side` (at most its own) by area averaging.
RgbaImage ScaleDown(const RgbaImage& image, uint32_t side);

}  // namespace mlx::res
