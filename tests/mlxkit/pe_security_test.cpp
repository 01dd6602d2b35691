// PE header fields found by offset, refused when cut short or of another
// kind; the PE checksum against a plain word-by-word sum.
#include "mlxkit/signature/pe_security.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "packaging/format.h"

namespace mlx::kit {
namespace {

using Bytes = std::vector<uint8_t>;

// kPe goes into e_lfanew at 0x3C. The optional header starts after the 4-byte signature and the
// 20-byte file header, at 0x98.
constexpr uint32_t kPe = 0x80;
constexpr uint32_t kOptional = kPe + 24;

// MZ header, "PE\0\0" at 0x80, an optional header of the given kind with
// NumberOfRvaAndSizes 16 and a security directory naming 0x1000, 0x208.
Bytes Header(uint16_t magic) {
  Bytes b(0x200, 0);
  b[0] = 'M';
  b[1] = 'Z';
  SetLe32(&b[0x3C], kPe);
  std::memcpy(&b[kPe], "PE\0\0", 4);
  // count is where NumberOfRvaAndSizes sits: 92 bytes into a PE32 optional header and 108 into a
  // PE32+ one. SizeOfOptionalHeader then spans it, its 4 bytes and 16 entries of 8 bytes, e.g. 92
  // + 4 + 128 = 224 for PE32.
  const uint32_t count = kOptional + (magic == 0x20B ? 108 : 92);
  SetLe16(&b[kPe + 20], static_cast<uint16_t>(count - kOptional + 4 + 16 * 8));
  SetLe16(&b[kOptional], magic);
  SetLe32(&b[count], 16);
  // The security entry is directory 4, so it lies 4 * 8 = 32 bytes into the directory array, which
  // starts at count + 4.
  SetLe32(&b[count + 4 + 32], 0x1000);
  SetLe32(&b[count + 4 + 36], 0x208);
  return b;
}

struct Row {
  const char* what;
  std::function<Bytes()> make;
  bool found;
  uint32_t directory_offset;  // when found
};

TEST(PeSecurity, ReadsTheSecurityDirectory) {
  const Row rows[] = {
      {"PE32", [] { return Header(0x10B); }, true, kOptional + 96 + 32},
      {"PE32+", [] { return Header(0x20B); }, true, kOptional + 112 + 32},
      {"cut in the security entry",
       [] {
         Bytes b = Header(0x10B);
         // Ends one byte short of the 8-byte security entry.
         b.resize(kOptional + 96 + 32 + 7);
         return b;
       },
       false, 0},
      {"no MZ",
       [] {
         Bytes b = Header(0x10B);
         b[0] = 'Z';
         return b;
       },
       false, 0},
      {"e_lfanew past the end",
       [] {
         Bytes b = Header(0x10B);
         SetLe32(&b[0x3C], 0xFFFFFFF0);
         return b;
       },
       false, 0},
      {"NE, not PE",
       [] {
         Bytes b = Header(0x10B);
         // After the swap the signature is no longer "PE\0\0".
         b[kPe + 1] = 'N';
         std::swap(b[kPe], b[kPe + 1]);
         return b;
       },
       false, 0},
      {"unknown optional header",
       [] {
         Bytes b = Header(0x10B);
         // 0x107 is neither 0x10B nor 0x20B.
         SetLe16(&b[kOptional], 0x107);
         return b;
       },
       false, 0},
      {"four data directories only",
       [] {
         Bytes b = Header(0x10B);
         // With four entries the array stops before entry 4, the security one.
         SetLe32(&b[kOptional + 92], 4);
         return b;
       },
       false, 0},
      {"optional header too small for the entry",
       [] {
         Bytes b = Header(0x10B);
         // 128 = 96 + 32 makes the optional header end exactly where the security entry starts.
         SetLe16(&b[kPe + 20], 96 + 32);
         return b;
       },
       false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes b = row.make();
    const auto s = ReadPeSecurity(b);
    ASSERT_EQ(s.has_value(), row.found);
    if (!s) continue;
    // CheckSum lies 64 bytes into both kinds of optional header, and the headers are taken to end
    // right after the security entry.
    EXPECT_EQ(s->checksum_offset, kOptional + 64);
    EXPECT_EQ(s->directory_offset, row.directory_offset);
    EXPECT_EQ(s->headers_end, row.directory_offset + 8);
    EXPECT_EQ(s->table_offset, 0x1000u);
    EXPECT_EQ(s->table_size, 0x208u);
  }
}

// Word by word, folding the carry at every step, plus the length.
uint32_t ReferenceChecksum(const Bytes& b) {
  // An odd last byte counts as a word with a zero high byte. For {1, 2, 3}: 0x0201 + 0x0003 =
  // 0x0204, plus the length 3 gives 0x0207.
  uint32_t sum = 0;
  for (size_t i = 0; i < b.size(); i += 2) {
    sum += b[i] | (i + 1 < b.size() ? uint32_t{b[i + 1]} << 8 : 0u);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return sum + static_cast<uint32_t>(b.size());
}

uint32_t Checksum(const Bytes& b, const std::vector<size_t>& pieces) {
  res::PeChecksum sum;
  size_t at = 0;
  // Odd piece sizes split words across Add calls, so the test expects PeChecksum to carry a
  // leftover byte into the next call.
  for (const size_t n : pieces) {
    sum.Add(std::span(b.data() + at, n));
    at += n;
  }
  sum.Add(std::span(b.data() + at, b.size() - at));
  return sum.Finish();
}

TEST(PeChecksum, SumsWordsWithCarryAndLength) {
  EXPECT_EQ(Checksum({1, 2, 3}, {}), 0x0201u + 0x0003u + 3u);
  EXPECT_EQ(Checksum({0xFF, 0xFF, 0x02, 0x00}, {}), 0x0002u + 4u);  // 0x10001 folds to 2
  // With no words and a length of 0, the sum is 0.
  EXPECT_EQ(Checksum({}, {}), 0u);

  std::mt19937 random(7);
  Bytes big(300001);
  for (auto& b : big) b = static_cast<uint8_t>(random());
  const uint32_t want = ReferenceChecksum(big);
  EXPECT_EQ(Checksum(big, {}), want);
  EXPECT_EQ(Checksum(big, {1, 2, 3, 65535, 4, 70001}), want) << "pieces of odd sizes";
  // Every word is 0xFFFF, so after the first, each addition overflows 16 bits and folds.
  const Bytes ones(200000, 0xFF);
  EXPECT_EQ(Checksum(ones, {}), ReferenceChecksum(ones)) << "every word carries";
}

}  // namespace
}  // namespace mlx::kit
