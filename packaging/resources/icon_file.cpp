// .ico files and icon group resources.
#include "packaging/resources/icon_file.h"

#include "packaging/resources/byte_io.h"

namespace mlx::res {
namespace {

// ICONDIR: reserved 0, type 1, count; then ICONDIRENTRY of 16 bytes:
// width, height, colours, reserved, planes (2), bit count (2), size (4),
// file offset (4).
constexpr size_t kIconDirSize = 6;
// An .ico directory takes 6 + 16 × count bytes, and every directory entry lies inside that range.
constexpr size_t kIconEntrySize = 16;
// GRPICONDIR: the same 6 bytes, then GRPICONDIRENTRY of 14 bytes: the first
// 12 bytes of ICONDIRENTRY, then the RT_ICON id (2).
constexpr size_t kGroupEntrySize = 14;

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Stores the message and returns false, so a check can end with `return Refuse(...)`.
bool Refuse(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// Only the signature bytes are compared here; whether a real IHDR follows is left to CheckPng.
bool IsPng(std::span<const uint8_t> data) {
  if (data.size() < sizeof kPngSignature) return false;
  for (size_t i = 0; i < sizeof kPngSignature; ++i)
    if (data[i] != kPngSignature[i]) return false;
  return true;
}

// The PNG's IHDR gives the size of the image.
bool CheckPng(IconImage& image, std::string& error) {
  // All four fields lie in the first 24 bytes; a shorter image makes the reader return 0 and fail,
  // which the next test reports as cut short.
  ByteReader r(image.data);
  const uint32_t ihdr_length = r.Be32(8);
  const uint32_t ihdr_type = r.Be32(12);
  const uint32_t width = r.Be32(16);
  const uint32_t height = r.Be32(20);
  // The IHDR chunk must come first, with its 13 data bytes and 4-byte CRC inside the image: at
  // least 8 + 8 + 13 + 4 = 33 bytes.
  if (r.failed() || ihdr_length != 13 || ihdr_type != 0x49484452 || !r.Fits(8, 8 + 13 + 4))
    return Refuse(error, "a PNG image of the icon is cut short");
  if (width != image.width || height != image.height)
    return Refuse(error, "a PNG image of the icon is " + std::to_string(width) + "x" +
                             std::to_string(height) + ", its entry says " +
                             std::to_string(image.width) + "x" + std::to_string(image.height));
  // A PNG entry may leave planes and bit count 0; they are filled in as 1 and 32.
  if (image.planes == 0) image.planes = 1;
  if (image.bit_count == 0) image.bit_count = 32;
  return true;
}

// A bitmap: BITMAPINFOHEADER, colour table, XOR mask, AND mask, all there.
bool CheckBitmap(IconImage& image, std::string& error) {
  // BITMAPINFOHEADER fields: size at 0, width at 4, height at 8, planes at 12, bit count at 14,
  // colours used at 32.
  ByteReader r(image.data);
  const uint32_t header_size = r.Le32(0);
  const auto width = static_cast<int32_t>(r.Le32(4));
  const auto height = static_cast<int32_t>(r.Le32(8));
  const uint16_t planes = r.Le16(12);
  const uint16_t bits = r.Le16(14);
  const uint32_t colors_used = r.Le32(32);
  if (r.failed() || header_size < 40 || header_size > image.data.size())
    return Refuse(error, "an image of the icon is neither a PNG nor a bitmap");
  // biHeight covers the colour rows and the mask rows, so a 32x32 entry needs biHeight 64; the
  // message halves it back.
  if (width != image.width || height != 2 * image.height)
    return Refuse(error, "a bitmap of the icon is " + std::to_string(width) + "x" +
                             std::to_string(height / 2) + ", its entry says " +
                             std::to_string(image.width) + "x" + std::to_string(image.height));
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return Refuse(error, "a bitmap of the icon has " + std::to_string(bits) + " bits per pixel");
  if (colors_used > 256) return Refuse(error, "a bitmap of the icon has too many colours");
  // Colour table entries come from biClrUsed when it is set, else from 2^bits for 8 bits or fewer,
  // else there are none; 4 bits gives 16 entries of 4 bytes.
  const uint64_t colors = colors_used != 0 ? colors_used : bits <= 8 ? 1u << bits : 0;
  // Rows are padded to whole 32-bit words: a 48-pixel row at 24 bits takes (1152 + 31) / 32 * 4 =
  // 144 bytes, and its AND row takes (48 + 31) / 32 * 4 = 8 bytes.
  const uint64_t xor_row = (uint64_t{image.width} * bits + 31) / 32 * 4;
  const uint64_t and_row = (uint64_t{image.width} + 31) / 32 * 4;
  // For 32x32 at 32 bits with no table: 40 + 32 × (128 + 4) = 4264 bytes.
  const uint64_t needed = header_size + 4 * colors + image.height * (xor_row + and_row);
  if (needed > image.data.size()) return Refuse(error, "a bitmap of the icon is cut short");
  if (image.planes == 0) image.planes = planes;
  if (image.bit_count == 0) image.bit_count = bits;
  return true;
}

}  // namespace

bool ReadIconFile(std::span<const uint8_t> file, std::vector<IconImage>& images,
                  std::string& error) {
  // Emptied first; after a refusal partway through, it holds the images accepted before the
  // failing one.
  images.clear();
  // The size limit is checked before any field is read.
  if (file.size() > kIconFileMax)
    return Refuse(error, "the icon file is larger than " + std::to_string(kIconFileMax) + " bytes");
  ByteReader r(file);
  const uint16_t reserved = r.Le16(0);
  const uint16_t type = r.Le16(2);
  const uint16_t count = r.Le16(4);
  if (r.failed() || reserved != 0 || (type != 1 && type != 2))
    return Refuse(error, "the icon file is not an .ico file");
  // Type 2 passes the format test above only so that it gets its own message.
  if (type == 2) return Refuse(error, "the icon file holds a cursor, not an icon");
  if (count == 0) return Refuse(error, "the icon file holds no image");
  if (count > kIconImagesMax)
    return Refuse(error, "the icon file holds " + std::to_string(count) + " images, more than " +
                             std::to_string(kIconImagesMax));
  // The directory ends here; 3 entries give 6 + 3 × 16 = 54. Checking it whole means no read in
  // the loop can fail, so the reader's flag is not looked at again.
  const size_t images_start = kIconDirSize + size_t{count} * kIconEntrySize;
  if (!r.Fits(0, images_start)) return Refuse(error, "the icon file's directory is cut short");
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = kIconDirSize + size_t{i} * kIconEntrySize;
    IconImage image;
    // A width or height byte of 0 stands for 256, which gives IconImage its range of 1 to 256.
    image.width = r.U8(entry) == 0 ? 256 : r.U8(entry);
    image.height = r.U8(entry + 1) == 0 ? 256 : r.U8(entry + 1);
    image.color_count = r.U8(entry + 2);
    image.planes = r.Le16(entry + 4);
    image.bit_count = r.Le16(entry + 6);
    const uint32_t size = r.Le32(entry + 8);
    const uint32_t offset = r.Le32(entry + 12);
    // An image must be non-empty, must start at or after the directory's end and must lie wholly
    // inside the file.
    if (size == 0 || offset < images_start || !r.Fits(offset, size))
      return Refuse(error, "image " + std::to_string(i + 1) + " of the icon file lies outside it");
    // The span points into `file`, so the images stay valid only while the caller keeps `file`
    // alive.
    image.data = file.subspan(offset, size);
    // The signature decides which check runs. Anything else is taken as a bitmap, whose check
    // refuses it when no header fits.
    if (!(IsPng(image.data) ? CheckPng(image, error) : CheckBitmap(image, error))) {
      // The check's message is prefixed with the 1-based image number, e.g. "image 2: a bitmap of
      // the icon is cut short".
      error = "image " + std::to_string(i + 1) + ": " + error;
      return false;
    }
    images.push_back(image);
  }
  return true;
}

// Each 14-byte entry repeats the first 12 bytes of the .ico entry and ends with the resource id
// instead of the file offset.
std::vector<uint8_t> BuildIconGroup(const std::vector<IconImage>& images, uint16_t first_id) {
  std::vector<uint8_t> out;
  AppendLe16(out, 0);
  AppendLe16(out, 1);
  AppendLe16(out, static_cast<uint16_t>(images.size()));
  for (size_t i = 0; i < images.size(); ++i) {
    const IconImage& image = images[i];
    // 256 is written back as 0, the inverse of the way ReadIconFile reads it.
    out.push_back(static_cast<uint8_t>(image.width == 256 ? 0 : image.width));
    out.push_back(static_cast<uint8_t>(image.height == 256 ? 0 : image.height));
    out.push_back(image.color_count);
    out.push_back(0);
    AppendLe16(out, image.planes);
    AppendLe16(out, image.bit_count);
    AppendLe32(out, static_cast<uint32_t>(image.data.size()));
    // Images get consecutive ids in order: first_id 5 with three images gives 5, 6 and 7.
    AppendLe16(out, static_cast<uint16_t>(first_id + i));
  }
  return out;
}

// Reads back what BuildIconGroup writes; the reserved word and each entry's colour count and
// planes are not read.
bool ReadIconGroup(std::span<const uint8_t> group, std::vector<IconGroupEntry>& entries) {
  entries.clear();
  ByteReader r(group);
  const uint16_t type = r.Le16(2);
  const uint16_t count = r.Le16(4);
  // The whole entry table must lie inside the buffer, so the loop's reads cannot fail; a count of
  // 0 gives an empty list and true.
  if (r.failed() || type != 1 || !r.Fits(kIconDirSize, size_t{count} * kGroupEntrySize))
    return false;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t at = kIconDirSize + size_t{i} * kGroupEntrySize;
    IconGroupEntry e;
    // Here too, 0 stands for 256.
    e.width = r.U8(at) == 0 ? 256 : r.U8(at);
    e.height = r.U8(at + 1) == 0 ? 256 : r.U8(at + 1);
    e.bit_count = r.Le16(at + 6);
    e.size = r.Le32(at + 8);
    e.id = r.Le16(at + 12);
    entries.push_back(e);
  }
  return true;
}

}  // namespace mlx::res
