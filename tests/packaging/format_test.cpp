// Trailer layout, magic test and acceptance.
#include "packaging/format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace {

using Trailer = std::array<uint8_t, mlx::kTrailerSize>;

// Builds trailers with BuildTrailer and SetTrailerBodyLength, then checks their byte layout, the
// five-byte magic test and which bytes CheckTrailer refuses. Built first fills the trailer with
// 0xEE, so a byte the two calls leave unwritten would show as 0xEE rather than zero.
Trailer Built(const mlx::PackagingSettings& s, uint32_t offset, uint32_t length) {
  Trailer t;
  t.fill(0xEE);
  mlx::BuildTrailer(t.data(), s, offset);
  mlx::SetTrailerBodyLength(t.data(), length);
  return t;
}

TEST(Trailer, WithoutPasswordHasTheFixedBytes) {
  const Trailer t = Built({}, 28672, 0x01020304);
  Trailer expected{};
  expected[1] = 1;
  // 28672 is 0x7000, stored low byte first in bytes 2 to 5; the body length 0x01020304 sits the
  // same way in bytes 6 to 9.
  expected[2] = 0x00; expected[3] = 0x70; expected[4] = 0; expected[5] = 0;  // 28672
  expected[6] = 4; expected[7] = 3; expected[8] = 2; expected[9] = 1;
  expected[10] = 8;
  expected[11] = 1;
  std::memcpy(expected.data() + 59, "MXHDR", 5);
  // Comparing with a zeroed array proves that every byte not set above was overwritten, none left
  // at the 0xEE fill.
  EXPECT_EQ(t, expected);
}

TEST(Trailer, CarriesThePasswordSettings) {
  mlx::PackagingSettings s;
  s.password_flags = 1;
  s.scrambling = 1;
  const uint8_t digest[8] = {1, 2, 3, 4, 5, 6, 7, 0xFF};
  std::memcpy(s.digest, digest, 8);
  const Trailer t = Built(s, 0x12345678, 9);
  EXPECT_EQ(t[12], 1);
  EXPECT_EQ(t[13], 0);
  EXPECT_EQ(t[14], 1);
  // The eight digest bytes occupy 51 to 58, just before the magic at 59.
  EXPECT_EQ(0, std::memcmp(t.data() + 51, digest, 8));
  EXPECT_EQ(mlx::TrailerBodyOffset(t.data()), 0x12345678u);
  EXPECT_EQ(mlx::TrailerBodyLength(t.data()), 9u);
  EXPECT_TRUE(mlx::TrailerHasPassword(t.data()));
  EXPECT_TRUE(mlx::TrailerIsScrambled(t.data()));
}

TEST(Trailer, MagicIsTheLastFiveBytesOnly) {
  Trailer t{};
  std::memcpy(t.data() + 59, "MXHDR", 5);
  EXPECT_TRUE(mlx::HasTrailerMagic(t.data()));  // every other byte may be anything
  t[63] = 'r';
  EXPECT_FALSE(mlx::HasTrailerMagic(t.data()));
  t[63] = 'R';
  t[59] = 0;
  EXPECT_FALSE(mlx::HasTrailerMagic(t.data()));
}

struct CheckRow {
  size_t offset;
  uint8_t value;
  mlx::TrailerCheck expected;
};

TEST(Trailer, AcceptanceLooksAtVersionsScramblingAndByte50) {
  const CheckRow rows[] = {
      {1, 0, mlx::TrailerCheck::kAccepted},
      {1, 2, mlx::TrailerCheck::kVersionError},
      {1, 0xFF, mlx::TrailerCheck::kVersionError},
      {11, 0, mlx::TrailerCheck::kAccepted},
      {11, 2, mlx::TrailerCheck::kVersionError},
      {14, 1, mlx::TrailerCheck::kAccepted},
      {14, 2, mlx::TrailerCheck::kVersionError},
      {50, 1, mlx::TrailerCheck::kVersionError},
      {50, 0x80, mlx::TrailerCheck::kVersionError},
      // Not looked at.
      {0, 0xFF, mlx::TrailerCheck::kAccepted},
      {10, 0, mlx::TrailerCheck::kAccepted},
      {12, 0xFE, mlx::TrailerCheck::kAccepted},
      {13, 0xFF, mlx::TrailerCheck::kAccepted},
      {15, 0xFF, mlx::TrailerCheck::kAccepted},
      {49, 0xFF, mlx::TrailerCheck::kAccepted},
      {51, 0xFF, mlx::TrailerCheck::kAccepted},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "offset " << row.offset << " value " << int{row.value});
    // Each row changes one byte of a trailer that otherwise passes, so the result shows whether
    // CheckTrailer looks at that byte.
    Trailer t = Built({}, 100, 10);
    t[row.offset] = row.value;
    EXPECT_EQ(mlx::CheckTrailer(t.data()), row.expected);
  }
}

}  // namespace
