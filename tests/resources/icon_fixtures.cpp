// Test .ico files.
#include "icon_fixtures.h"

#include <fstream>
#include <iterator>

namespace mlx::res_test {
namespace {

// Takes a uint32_t but writes only its low 16 bits; anything higher is dropped.
void Le16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Be32(Bytes& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// The header's height is doubled because an icon bitmap stacks the XOR image and the AND mask. For
// 16x16 at 4 bits: 40 header bytes, a 16-entry palette of 64 bytes, XOR rows of (64 + 31) / 32 * 4
// = 8 bytes (128 in all), and AND rows of 4 bytes (64 in all), 296 bytes together.
Bytes BitmapImage(uint32_t width, uint32_t height, uint16_t bits) {
  Bytes out;
  Le32(out, 40);
  Le32(out, width);
  Le32(out, 2 * height);
  Le16(out, 1);
  Le16(out, bits);
  for (int i = 0; i < 6; ++i) Le32(out, 0);  // compression .. important colours
  // Only depths of 8 bits or fewer get a palette; 16, 24 and 32 bits get none.
  const uint32_t colors = bits <= 8 ? 1u << bits : 0;
  for (uint32_t c = 0; c < colors; ++c) Le32(out, c * 0x00010203u);
  const uint32_t xor_row = (width * bits + 31) / 32 * 4;
  const uint32_t and_row = (width + 31) / 32 * 4;
  for (uint32_t i = 0; i < height * xor_row; ++i) out.push_back(static_cast<uint8_t>(i * 7 + bits));
  // An all-zero AND mask leaves every pixel opaque.
  for (uint32_t i = 0; i < height * and_row; ++i) out.push_back(0);
  return out;
}

Bytes PngHeader(uint32_t width, uint32_t height) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Be32(out, 13);
  for (const char c : {'I', 'H', 'D', 'R'}) out.push_back(static_cast<uint8_t>(c));
  Be32(out, width);
  Be32(out, height);
  for (const int b : {8, 6, 0, 0, 0}) out.push_back(static_cast<uint8_t>(b));  // 8 bits, RGBA
  Be32(out, 0);  // CRC, not checked by the reader
  Be32(out, 0);
  for (const char c : {'I', 'E', 'N', 'D'}) out.push_back(static_cast<uint8_t>(c));
  Be32(out, 0);
  return out;
}

// The directory entry holds a size in one byte, so 256 is stored as 0.
IcoImage Bitmap(uint32_t width, uint32_t height, uint16_t bits) {
  return {static_cast<uint8_t>(width == 256 ? 0 : width),
          static_cast<uint8_t>(height == 256 ? 0 : height), bits,
          BitmapImage(width, height, bits)};
}

IcoImage Png(uint32_t width, uint32_t height) {
  return {static_cast<uint8_t>(width == 256 ? 0 : width),
          static_cast<uint8_t>(height == 256 ? 0 : height), 32, PngHeader(width, height)};
}

// Writes ICONDIR (reserved 0, type 1, count), then one 16-byte entry per image, then the images.
// The first image starts at 6 + 16 * count, which is 54 for three images. Each entry carries 1
// plane, the given bit count, and the data's size and offset.
Bytes IcoFile(const std::vector<IcoImage>& images) {
  Bytes out;
  Le16(out, 0);
  Le16(out, 1);
  Le16(out, static_cast<uint32_t>(images.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const auto& image : images) {
    out.push_back(image.entry_width);
    out.push_back(image.entry_height);
    out.push_back(image.entry_bits == 4 ? 16 : 0);
    out.push_back(0);
    Le16(out, 1);
    Le16(out, image.entry_bits);
    Le32(out, static_cast<uint32_t>(image.data.size()));
    Le32(out, offset);
    offset += static_cast<uint32_t>(image.data.size());
  }
  for (const auto& image : images) out.insert(out.end(), image.data.begin(), image.data.end());
  return out;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, not an error; SetUp's size check catches
  // that for the template.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace mlx::res_test
