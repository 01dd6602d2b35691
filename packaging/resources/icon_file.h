// .ico files: their images checked and split out, and the icon group
// resource (RT_GROUP_ICON) that lists them as RT_ICON resources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mlx::res {

inline constexpr size_t kIconFileMax = 4 * 1024 * 1024;  // larger files are refused
inline constexpr size_t kIconImagesMax = 64;

struct IconImage {
  uint16_t width = 0;   // 1 to 256
  uint16_t height = 0;  // 1 to 256
  uint8_t color_count = 0;
  uint16_t planes = 0;
  uint16_t bit_count = 0;
  std::span<const uint8_t> data;  // a BMP (BITMAPINFOHEADER onwards) or a PNG
};

// Splits an .ico file into its images. Each image must lie inside the file
// and be a PNG or a bitmap of the size its directory entry gives, whole;
// planes and bit count missing from an entry are taken from the image.
// False with a message otherwise.
bool ReadIconFile(std::span<const uint8_t> file, std::vector<IconImage>& images,
                  std::string& error);

// GRPICONDIR for `images`, which become RT_ICON ids first_id, first_id + 1, ...
std::vector<uint8_t> BuildIconGroup(const std::vector<IconImage>& images, uint16_t first_id);

// One entry of an icon group resource, as `mlxkit inspect` shows it.
struct IconGroupEntry {
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t bit_count = 0;
  uint16_t id = 0;
  uint32_t size = 0;
};

// Reads a GRPICONDIR; false when it is cut short or not an icon group.
bool ReadIconGroup(std::span<const uint8_t> group, std::vector<IconGroupEntry>& entries);

}  // namespace mlx::res
