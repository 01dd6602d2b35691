// PNG decoding and encoding through libspng; the scaling and the icon file
// layout here, by byte offset.
#include "packaging/resources/png_icon.h"

#include <spng.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "packaging/little_endian.h"

namespace mlx::res {
namespace {

// IsPng compares these bytes with the start of a file.
constexpr uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// sRGB 8-bit values in linear light, 0 to 65535: round(65535 * ((c/255 +
// 0.055) / 1.055)^2.4), or c/255/12.92 at or below 0.04045. A table, so that
// no system's floating point decides a byte.
constexpr uint16_t kLinear[256] = {
    0, 20, 40, 60, 80, 99, 119, 139, 159, 179, 199, 219,
    241, 264, 288, 313, 340, 367, 396, 427, 458, 491, 526, 562,
    599, 637, 677, 718, 761, 805, 851, 898, 947, 997, 1048, 1101,
    1156, 1212, 1270, 1330, 1391, 1453, 1517, 1583, 1651, 1720, 1790, 1863,
    1937, 2013, 2090, 2170, 2250, 2333, 2418, 2504, 2592, 2681, 2773, 2866,
    2961, 3058, 3157, 3258, 3360, 3464, 3570, 3678, 3788, 3900, 4014, 4129,
    4247, 4366, 4488, 4611, 4736, 4864, 4993, 5124, 5257, 5392, 5530, 5669,
    5810, 5953, 6099, 6246, 6395, 6547, 6700, 6856, 7014, 7174, 7335, 7500,
    7666, 7834, 8004, 8177, 8352, 8528, 8708, 8889, 9072, 9258, 9445, 9635,
    9828, 10022, 10219, 10417, 10619, 10822, 11028, 11235, 11446, 11658, 11873, 12090,
    12309, 12530, 12754, 12980, 13209, 13440, 13673, 13909, 14146, 14387, 14629, 14874,
    15122, 15371, 15623, 15878, 16135, 16394, 16656, 16920, 17187, 17456, 17727, 18001,
    18277, 18556, 18837, 19121, 19407, 19696, 19987, 20281, 20577, 20876, 21177, 21481,
    21787, 22096, 22407, 22721, 23038, 23357, 23678, 24002, 24329, 24658, 24990, 25325,
    25662, 26001, 26344, 26688, 27036, 27386, 27739, 28094, 28452, 28813, 29176, 29542,
    29911, 30282, 30656, 31033, 31412, 31794, 32179, 32567, 32957, 33350, 33745, 34143,
    34544, 34948, 35355, 35764, 36176, 36591, 37008, 37429, 37852, 38278, 38706, 39138,
    39572, 40009, 40449, 40891, 41337, 41785, 42236, 42690, 43147, 43606, 44069, 44534,
    45002, 45473, 45947, 46423, 46903, 47385, 47871, 48359, 48850, 49344, 49841, 50341,
    50844, 51349, 51858, 52369, 52884, 53401, 53921, 54445, 54971, 55500, 56032, 56567,
    57105, 57646, 58190, 58737, 59287, 59840, 60396, 60955, 61517, 62082, 62650, 63221,
    63795, 64372, 64952, 65535,
};

// lower_bound needs kLinear in ascending order. It finds the first entry not below `linear`, and
// the result is that entry's index or the one before it.
uint8_t SrgbFromLinear(uint32_t linear) {
  // The nearest table entry; ties go to the lower value.
  const uint16_t* at = std::lower_bound(std::begin(kLinear), std::end(kLinear), linear);
  // Past the last entry the result is 255; at or below the first entry it is 0.
  if (at == std::end(kLinear)) return 255;
  if (at == std::begin(kLinear)) return 0;
  const uint16_t* below = at - 1;
  // Both distances are non-negative, since *below < linear <= *at; the pointer difference from the
  // table's start is the sRGB byte.
  return static_cast<uint8_t>((linear - *below <= *at - linear ? below : at) - kLinear);
}

// Owns one libspng context. ctx may be null after a failed creation, which DecodePng and EncodePng
// check before use; it is not copyable, so the context is freed once.
struct SpngContext {
  explicit SpngContext(int flags) : ctx(spng_ctx_new(flags)) {}
  ~SpngContext() { spng_ctx_free(ctx); }
  SpngContext(const SpngContext&) = delete;
  SpngContext& operator=(const SpngContext&) = delete;
  spng_ctx* ctx;
};

// The overlap of each source pixel with target pixel t, in units of 1/M of
// a source pixel (target pixel t covers [t*N, (t+1)*N), source pixel s
// covers [s*M, (s+1)*M)).
struct Tap {
  // Index of the source pixel along one axis.
  uint32_t source;
  // Length of the overlap; a target pixel's weights along one axis sum to `from`.
  uint32_t weight;
};
// Scaling 3 to 2: target 0 gets source 0 with weight 2 and source 1 with weight 1, and target 1
// gets source 1 with weight 1 and source 2 with weight 2; each sums to 3.
std::vector<std::vector<Tap>> Taps(uint32_t from, uint32_t to) {
  std::vector<std::vector<Tap>> taps(to);
  for (uint32_t t = 0; t < to; ++t) {
    const uint64_t start = uint64_t{t} * from;
    const uint64_t end = start + from;
    // Starts at the source pixel holding the target's start and stops at the first one that starts
    // at or past its end.
    for (uint64_t s = start / to; s * to < end; ++s) {
      const uint64_t lo = std::max(start, s * to);
      const uint64_t hi = std::min(end, (s + 1) * to);
      taps[t].push_back({static_cast<uint32_t>(s), static_cast<uint32_t>(hi - lo)});
    }
  }
  return taps;
}

bool DecodePng(std::span<const uint8_t> png, RgbaImage& image, std::string& error) {
  SpngContext decoder(0);
  if (decoder.ctx == nullptr) {
    error = "out of memory";
    return false;
  }
  // Chunks no larger than an icon file may be; the pixel limits are checked
  // below with a message of our own.
  spng_set_chunk_limits(decoder.ctx, 4 * 1024 * 1024, 8 * 1024 * 1024);
  spng_ihdr ihdr{};
  // Setting the buffer and reading IHDR share one error path; the second step runs only if the
  // first succeeded.
  int result = spng_set_png_buffer(decoder.ctx, png.data(), png.size());
  if (result == 0) result = spng_get_ihdr(decoder.ctx, &ihdr);
  if (result != 0) {
    error = std::string("a broken PNG image: ") + spng_strerror(result);
    return false;
  }
  const std::string size = std::to_string(ihdr.width) + " x " + std::to_string(ihdr.height);
  // Only square images are accepted, and their side must lie within kPngIconMinSide and
  // kPngIconMaxSide.
  if (ihdr.width != ihdr.height) {
    error = "the image is " + size + " pixels; an icon is made from a square one";
    return false;
  }
  if (ihdr.width < kPngIconMinSide) {
    error = "the image is " + size + " pixels; an icon is made from one of at least 256 x 256";
    return false;
  }
  if (ihdr.width > kPngIconMaxSide) {
    error = "the image is " + size + " pixels; an icon is made from one of at most 4096 x 4096";
    return false;
  }
  size_t length = 0;
  // The decoded RGBA8 size must equal side × side × 4 (512 gives 1048576 bytes); any other size is
  // treated as an overflow error.
  result = spng_decoded_image_size(decoder.ctx, SPNG_FMT_RGBA8, &length);
  image.side = ihdr.width;
  if (result == 0 && length != size_t{image.side} * image.side * 4) result = SPNG_EOVERFLOW;
  if (result == 0) {
    image.pixels.resize(length);
    // SPNG_DECODE_TRNS turns a tRNS chunk into alpha, so images whose transparency comes from that
    // chunk keep it.
    result = spng_decode_image(decoder.ctx, image.pixels.data(), length, SPNG_FMT_RGBA8,
                               SPNG_DECODE_TRNS);
  }
  if (result != 0) {
    error = std::string("a broken PNG image: ") + spng_strerror(result);
    return false;
  }
  return true;
}

bool EncodePng(const RgbaImage& image, std::vector<uint8_t>& png, std::string& error) {
  SpngContext encoder(SPNG_CTX_ENCODER);
  spng_ihdr ihdr{};
  ihdr.width = image.side;
  ihdr.height = image.side;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  // A null context becomes SPNG_EMEM, and each later step runs only while result is still 0.
  int result = encoder.ctx == nullptr ? SPNG_EMEM : 0;
  // Fixed settings: the same bytes from every build of the same libraries.
  if (result == 0) result = spng_set_option(encoder.ctx, SPNG_ENCODE_TO_BUFFER, 1);
  if (result == 0) result = spng_set_option(encoder.ctx, SPNG_IMG_COMPRESSION_LEVEL, 9);
  if (result == 0) result = spng_set_option(encoder.ctx, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);
  if (result == 0) result = spng_set_ihdr(encoder.ctx, &ihdr);
  // SPNG_FMT_PNG means the pixels are in the IHDR's own format, 8-bit RGBA, so pixels must hold
  // side × side × 4 bytes.
  if (result == 0)
    result = spng_encode_image(encoder.ctx, image.pixels.data(), image.pixels.size(), SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
  size_t length = 0;
  // The buffer from spng_get_png_buffer belongs to the caller; it is copied into png and then
  // released with std::free.
  void* buffer = result == 0 ? spng_get_png_buffer(encoder.ctx, &length, &result) : nullptr;
  if (buffer == nullptr) {
    // The message names 256 pixels because IconFileFromPng encodes a PNG only for sizes of 256 and
    // up.
    error = std::string("cannot encode the 256-pixel image: ") + spng_strerror(result);
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  png.assign(bytes, bytes + length);
  std::free(buffer);
  return true;
}

// BITMAPINFOHEADER (40 bytes), then the pixels bottom-up as BGRA, then the
// AND mask (1 where a pixel is fully transparent), rows of whole 32-bit words.
std::vector<uint8_t> IconBitmap(const RgbaImage& image) {
  const uint32_t side = image.side;
  // Mask rows are whole 32-bit words with one bit per pixel: side 48 gives (48 + 31) / 32 * 4 = 8
  // bytes.
  const uint32_t mask_stride = (side + 31) / 32 * 4;
  const size_t pixel_bytes = size_t{side} * side * 4;
  const size_t mask_bytes = size_t{mask_stride} * side;
  uint8_t h[40] = {};
  SetLe32(h + 0, 40);                       // biSize
  SetLe32(h + 4, side);                     // biWidth
  SetLe32(h + 8, side * 2);                 // biHeight: the colours and the mask
  SetLe16(h + 12, 1);                       // biPlanes
  SetLe16(h + 14, 32);                      // biBitCount
  SetLe32(h + 16, 0);                       // biCompression: BI_RGB
  // For side 32: 4096 pixel bytes plus 128 mask bytes, 4224 in all; with the header, these are the
  // 4264 bytes that ReadIconFile's bitmap check requires.
  SetLe32(h + 20, static_cast<uint32_t>(pixel_bytes + mask_bytes));  // biSizeImage
  std::vector<uint8_t> bmp(std::begin(h), std::end(h));
  // resize zero-fills, so the mask starts opaque and only fully transparent pixels set bits.
  bmp.resize(sizeof h + pixel_bytes + mask_bytes);
  uint8_t* pixels = bmp.data() + sizeof h;
  uint8_t* mask = pixels + pixel_bytes;
  for (uint32_t y = 0; y < side; ++y) {
    const uint32_t row = side - 1 - y;  // bottom-up
    for (uint32_t x = 0; x < side; ++x) {
      const uint8_t* from = &image.pixels[(size_t{y} * side + x) * 4];
      uint8_t* to = pixels + (size_t{row} * side + x) * 4;
      // The decoder's RGBA becomes BGRA.
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      to[3] = from[3];
      // The bit for pixel x is bit x % 8, counted from the top, of byte x / 8: x = 10 sets 0x20 in
      // byte 1.
      if (from[3] == 0) mask[size_t{row} * mask_stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  return bmp;
}

}  // namespace

bool IsPng(std::span<const uint8_t> file) {
  return file.size() >= sizeof kPngSignature &&
         std::equal(std::begin(kPngSignature), std::end(kPngSignature), file.begin());
}

// Box filter: each target pixel averages the source pixels it covers, weighted by overlap and by
// alpha, with colour averaged in linear light.
RgbaImage ScaleDown(const RgbaImage& image, uint32_t side) {
  const uint32_t from = image.side;
  const auto taps = Taps(from, side);
  // Each axis's weights sum to `from`, so the two-axis weights sum to from × from.
  const uint64_t total = uint64_t{from} * from;  // the sum of a target pixel's weights
  RgbaImage out;
  out.side = side;
  out.pixels.resize(size_t{side} * side * 4);
  for (uint32_t ty = 0; ty < side; ++ty) {
    for (uint32_t tx = 0; tx < side; ++tx) {
      uint64_t alpha = 0;
      uint64_t channel[3] = {};
      for (const Tap& ry : taps[ty]) {
        for (const Tap& rx : taps[tx]) {
          const uint8_t* p = &image.pixels[(size_t{ry.source} * from + rx.source) * 4];
          // Weighting by alpha keeps the colour of transparent pixels out of the average.
          const uint64_t w = uint64_t{ry.weight} * rx.weight * p[3];
          alpha += w;
          for (int c = 0; c < 3; ++c) channel[c] += w * kLinear[p[c]];
        }
      }
      uint8_t* q = &out.pixels[(size_t{ty} * side + tx) * 4];
      // Alpha is the rounded mean: scaling 2 x 2 to 1 with alphas 255, 255, 0 and 0 gives a total
      // of 4 and (510 + 2) / 4 = 128.
      q[3] = static_cast<uint8_t>((alpha + total / 2) / total);
      for (int c = 0; c < 3; ++c)
        q[c] = alpha == 0 ? 0 : SrgbFromLinear(static_cast<uint32_t>((channel[c] + alpha / 2) / alpha));
      // A pixel whose alpha rounds to 0 is made black, in line with the mask bits IconBitmap sets.
      if (q[3] == 0) q[0] = q[1] = q[2] = 0;
    }
  }
  return out;
}

bool IconFileFromPng(std::span<const uint8_t> png, std::vector<uint8_t>& icon_file,
                     std::string& error) {
  RgbaImage image;
  if (!DecodePng(png, image, error)) return false;
  std::vector<std::vector<uint8_t>> images;
  for (const uint32_t side : kPngIconSizes) {
    // A size equal to the source's is copied rather than scaled.
    const RgbaImage scaled = side == image.side ? image : ScaleDown(image, side);
    // Sizes below 256 become 32-bit bitmaps, and sizes of 256 and up become PNGs.
    if (side < 256) {
      images.push_back(IconBitmap(scaled));
      continue;
    }
    images.emplace_back();
    if (!EncodePng(scaled, images.back(), error)) return false;
  }
  // ICONDIR (6 bytes), then an ICONDIRENTRY (16 bytes) per image, then the images.
  constexpr size_t kCount = std::size(kPngIconSizes);
  // Zero-filled, so idReserved, bColorCount and bReserved stay 0.
  uint8_t directory[6 + 16 * kCount] = {};
  SetLe16(directory + 2, 1);  // idType: icon
  SetLe16(directory + 4, static_cast<uint16_t>(kCount));
  // Images follow the directory in entry order: with n images the first starts at 6 + 16n, and
  // each later one starts after the previous one's bytes.
  size_t offset = sizeof directory;
  for (size_t i = 0; i < kCount; ++i) {
    uint8_t* e = directory + 6 + 16 * i;
    // Masking turns 256 into 0.
    e[0] = static_cast<uint8_t>(kPngIconSizes[i] & 0xFF);  // bWidth: 0 stands for 256
    e[1] = e[0];                                             // bHeight
    SetLe16(e + 4, 1);                                       // wPlanes
    SetLe16(e + 6, 32);                                      // wBitCount
    SetLe32(e + 8, static_cast<uint32_t>(images[i].size()));  // dwBytesInRes
    SetLe32(e + 12, static_cast<uint32_t>(offset));           // dwImageOffset
    offset += images[i].size();
  }
  icon_file.assign(std::begin(directory), std::end(directory));
  // Appended in the same order as the entries, so the offsets hold.
  for (const auto& bytes : images) icon_file.insert(icon_file.end(), bytes.begin(), bytes.end());
  return true;
}

}  // namespace mlx::res
