// Icons made from a PNG: the sizes and their layout, the scaling (area
// averaging in linear light, transparency kept), PNGs of several sizes and
// colour types, the refusals (broken, not square, too small, too large), and
// mlxkit compile --icon with a PNG against the same icon given as an .ico.
#include <gtest/gtest.h>
#include <spng.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "command_runner.h"
#include "packaging/little_endian.h"
#include "packaging/resources/icon_file.h"
#include "packaging/resources/png_icon.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using mlx::res::RgbaImage;

// A PNG of `width` x `height` RGBA pixels, colour type `color_type` (6: RGBA,
// 2: RGB, taking the first three channels), made with libspng.
Bytes MakePng(uint32_t width, uint32_t height,
              const std::function<void(uint32_t, uint32_t, uint8_t*)>& pixel,
              uint8_t color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) {
  const size_t channels = color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 4;
  Bytes pixels(size_t{width} * height * channels);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t rgba[4] = {0, 0, 0, 255};
      pixel(x, y, rgba);
      std::copy(rgba, rgba + channels, &pixels[(size_t{y} * width + x) * channels]);
    }
  }
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = width;
  ihdr.height = height;
  ihdr.bit_depth = 8;
  ihdr.color_type = color_type;
  spng_set_ihdr(ctx, &ihdr);
  EXPECT_EQ(spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t length = 0;
  int error = 0;
  auto* png = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  Bytes out(png, png + length);
  std::free(png);
  spng_ctx_free(ctx);
  return out;
}

void Solid(uint32_t, uint32_t, uint8_t* p) {
  p[0] = 200;
  p[1] = 100;
  p[2] = 50;
}

// The RGBA pixel (x, y) of a 32-bit bitmap image of an icon file (bottom-up BGRA).
std::array<uint8_t, 4> BitmapPixel(std::span<const uint8_t> bmp, uint32_t side, uint32_t x, uint32_t y) {
  const uint8_t* p = bmp.data() + 40 + (size_t{side - 1 - y} * side + x) * 4;
  return {p[2], p[1], p[0], p[3]};
}

TEST(PngIcon, MakesEverySizeFromPngsOfSeveralSizes) {
  struct Row {
    uint32_t side;
    uint8_t color_type;
  };
  for (const Row row : {Row{256, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}, Row{300, SPNG_COLOR_TYPE_TRUECOLOR},
                        Row{512, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA}, Row{1000, SPNG_COLOR_TYPE_TRUECOLOR}}) {
    SCOPED_TRACE(row.side);
    const Bytes png = MakePng(row.side, row.side, Solid, row.color_type);
    ASSERT_TRUE(mlx::res::IsPng(png));
    Bytes ico;
    std::string error;
    ASSERT_TRUE(mlx::res::IconFileFromPng(png, ico, error)) << error;
    std::vector<mlx::res::IconImage> images;
    ASSERT_TRUE(mlx::res::ReadIconFile(ico, images, error)) << error;
    ASSERT_EQ(images.size(), 8u);
    for (size_t i = 0; i < images.size(); ++i) {
      const uint32_t side = mlx::res::kPngIconSizes[i];
      EXPECT_EQ(images[i].width, side);
      EXPECT_EQ(images[i].height, side);
      EXPECT_EQ(images[i].bit_count, 32);
      EXPECT_EQ(mlx::res::IsPng(images[i].data), side == 256) << "only the 256 image is a PNG";
      if (side == 256) continue;
      // A plain colour stays exactly that colour at every size.
      for (const uint32_t at : {0u, side / 2, side - 1}) {
        EXPECT_EQ(BitmapPixel(images[i].data, side, at, side - 1 - at),
                  (std::array<uint8_t, 4>{200, 100, 50, 255}));
      }
    }
    Bytes again;
    ASSERT_TRUE(mlx::res::IconFileFromPng(png, again, error));
    EXPECT_EQ(again, ico) << "the same PNG gives the same bytes";
  }
}

TEST(PngIcon, ScalesInLinearLightAndKeepsTransparency) {
  // Black and white pixels alternating: their mean light is sRGB 188, not
  // the 128 that averaging the stored values would give.
  RgbaImage checker{256, Bytes(256 * 256 * 4)};
  for (uint32_t i = 0; i < 256 * 256; ++i) {
    const uint8_t v = ((i % 256) + (i / 256)) % 2 ? 255 : 0;
    checker.pixels[i * 4] = checker.pixels[i * 4 + 1] = checker.pixels[i * 4 + 2] = v;
    checker.pixels[i * 4 + 3] = 255;
  }
  const RgbaImage grey = mlx::res::ScaleDown(checker, 16);
  EXPECT_EQ(grey.pixels[0], 188);
  EXPECT_EQ(grey.pixels[3], 255);

  // Left half transparent (its colour must not bleed in), right half red.
  const Bytes png = MakePng(512, 512, [](uint32_t x, uint32_t, uint8_t* p) {
    if (x < 256) {
      p[0] = 0;
      p[1] = 255;
      p[2] = 0;
      p[3] = 0;
    } else {
      p[0] = 255;
      p[1] = p[2] = 0;
    }
  });
  Bytes ico;
  std::string error;
  ASSERT_TRUE(mlx::res::IconFileFromPng(png, ico, error)) << error;
  std::vector<mlx::res::IconImage> images;
  ASSERT_TRUE(mlx::res::ReadIconFile(ico, images, error)) << error;
  const auto& i16 = images[0];
  EXPECT_EQ(BitmapPixel(i16.data, 16, 0, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(BitmapPixel(i16.data, 16, 15, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // The AND mask: 1 for the transparent left half of each 16-pixel row.
  const uint8_t* mask = i16.data.data() + 40 + 16 * 16 * 4;
  EXPECT_EQ(mask[0], 0xFF);
  EXPECT_EQ(mask[1], 0x00);
  // Across a transparent edge the colour is the opaque side's, at half alpha:
  // 21 pixels from 512 puts target pixel 10 half on each side.
  const RgbaImage half = mlx::res::ScaleDown(
      RgbaImage{512, [&] {
                  Bytes p(512 * 512 * 4, 0);
                  for (size_t i = 0; i < 512 * 512; ++i) {
                    if (i % 512 >= 256) {
                      p[i * 4] = 255;
                      p[i * 4 + 3] = 255;
                    }
                  }
                  return p;
                }()},
      21);
  const uint8_t* edge = &half.pixels[10 * 4];
  EXPECT_EQ(edge[0], 255);
  EXPECT_EQ(edge[1], 0);
  EXPECT_EQ(edge[3], 128);
}

// The PNG with the IHDR chunk's width and height set, its CRC made right
// again (or left wrong).
Bytes WithSize(Bytes png, uint32_t width, uint32_t height, bool fix_crc = true) {
  // signature (8), length (4), "IHDR" (4), width (4), height (4), 5 more, CRC (4)
  std::array<uint8_t, 33> head{};
  std::copy(png.begin(), png.begin() + 33, head.begin());
  auto be32 = [&](size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) head[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  be32(16, width);
  be32(20, height);
  if (fix_crc) be32(29, static_cast<uint32_t>(crc32(0, head.data() + 12, 17)));
  std::copy(head.begin(), head.end(), png.begin());
  return png;
}

TEST(PngIcon, RefusesWithTheReason) {
  const Bytes good = MakePng(256, 256, Solid);
  struct Row {
    const char* what;
    Bytes png;
    const char* error;
  };
  const Row rows[] = {
      {"not square", MakePng(256, 300, Solid), "the image is 256 x 300 pixels; an icon is made from a square one"},
      {"too small", MakePng(128, 128, Solid),
       "the image is 128 x 128 pixels; an icon is made from one of at least 256 x 256"},
      {"too large", WithSize(good, 5000, 5000),
       "the image is 5000 x 5000 pixels; an icon is made from one of at most 4096 x 4096"},
      {"a header whose checksum is wrong", WithSize(good, 300, 300, false), "a broken PNG image: "},
      {"cut short", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
       "a broken PNG image: "},
      {"the signature alone", Bytes(good.begin(), good.begin() + 8), "a broken PNG image: "},
      {"pixels that do not fill the image", WithSize(good, 400, 400), "a broken PNG image: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes ico;
    std::string error;
    EXPECT_FALSE(mlx::res::IconFileFromPng(row.png, ico, error));
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << "got: " << error;
  }
}

TEST(PngIcon, CompileTakesAPngAsTheIconFileItMakes) {
  const fs::path dir = mlx::test::FreshDir(mlx::test::ScratchDir(), "case");
  mlx::test::WriteBytes(dir / "tool.mxs", "echo\r\n");
  const Bytes png = MakePng(384, 384, [](uint32_t x, uint32_t y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(y);
    p[2] = 90;
    p[3] = static_cast<uint8_t>((x + y) % 256);
  });
  Bytes ico;
  std::string error;
  ASSERT_TRUE(mlx::res::IconFileFromPng(png, ico, error)) << error;
  // Told by its signature, whatever the name says.
  mlx::test::WriteBytes(dir / "art.ico", std::string(png.begin(), png.end()));
  mlx::test::WriteBytes(dir / "made.ico", std::string(ico.begin(), ico.end()));
  const auto run = [&](std::vector<std::string> args) {
    return mlx::test::RunCommand({.program = MLXKIT_REAL, .args = std::move(args), .cwd = dir});
  };
  ASSERT_EQ(run({"compile", "--icon", "art.ico", "-o", "a.exe", "tool.mxs"}).status, 0);
  ASSERT_EQ(run({"compile", "--icon", "made.ico", "-o", "b.exe", "tool.mxs"}).status, 0);
  EXPECT_EQ(mlx::test::ReadBytes(dir / "a.exe"), mlx::test::ReadBytes(dir / "b.exe"));

  mlx::test::WriteBytes(dir / "small.png", [] {
    const Bytes b = MakePng(64, 64, Solid);
    return std::string(b.begin(), b.end());
  }());
  const auto refused = run({"compile", "--icon", "small.png", "-o", "c.exe", "tool.mxs"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "mlxkit: small.png: the image is 64 x 64 pixels; an icon is made from "
                         "one of at least 256 x 256\n");
  EXPECT_FALSE(fs::exists(dir / "c.exe"));
}

}  // namespace
