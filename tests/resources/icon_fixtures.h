// Small .ico files made by the tests: bitmap images of a given size and
// depth, a PNG header, and the file that lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mlx::res_test {

using Bytes = std::vector<uint8_t>;

struct IcoImage {
  uint8_t entry_width;   // 0 for 256
  uint8_t entry_height;  // 0 for 256
  uint16_t entry_bits;   // as the directory entry says; 0 leaves it to the image
  Bytes data;
};

// BITMAPINFOHEADER (height doubled), colour table, XOR and AND masks, with
// a pattern in the pixels so that images differ.
Bytes BitmapImage(uint32_t width, uint32_t height, uint16_t bits);

// The PNG signature and an IHDR chunk of `width` x `height`, then an IEND
// chunk: enough for the .ico reader, not a picture.
Bytes PngHeader(uint32_t width, uint32_t height);

IcoImage Bitmap(uint32_t width, uint32_t height, uint16_t bits);
IcoImage Png(uint32_t width, uint32_t height);

// ICONDIR, the entries, then the images in order.
Bytes IcoFile(const std::vector<IcoImage>& images);

Bytes ReadFileBytes(const std::string& path);

}  // namespace mlx::res_test
