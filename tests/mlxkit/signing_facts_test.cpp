// The trailer in front of the certificate table and what inspect reports
// from it, over files laid out by the test: PE header, body, trailer,
// signing's zero padding, certificate table.
#include "mlxkit/signature/signing_facts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "packaging/format.h"

namespace mlx::kit {
namespace {

using Bytes = std::vector<uint8_t>;

// The optional header begins 24 bytes after the PE header at 0x80, because the four-byte "PE\0\0"
// signature and the 20-byte file header come first.
constexpr uint32_t kOptional = 0x80 + 24;
// In a PE32 optional header the data directories start at offset 96. The certificate table is
// entry 4 of the 8-byte entries, hence 32 more, and the entry holds the table's file offset
// followed by its size.
constexpr uint32_t kDirectory = kOptional + 96 + 32;
constexpr uint32_t kHeaders = 0x200;

struct Layout {
  uint32_t body_offset = kHeaders;
  uint32_t body_length = 100;
  size_t padding = 3;  // zeros between trailer and table
  uint32_t table_size = 128;  // one entry that fills it
  bool sealed = false;  // the table ends with the trailer
};

struct File {
  Bytes bytes;
  Bytes trailer;
  uint32_t table_offset = 0;
};

File Make(const Layout& l) {
  File f;
  f.bytes.assign(kHeaders, 0);
  f.bytes[0] = 'M';
  f.bytes[1] = 'Z';
  SetLe32(&f.bytes[0x3C], 0x80);
  std::memcpy(&f.bytes[0x80], "PE\0\0", 4);
  // SizeOfOptionalHeader sits at offset 16 of the file header and is 96 bytes of fields plus 16
  // directories of 8 bytes.
  SetLe16(&f.bytes[0x80 + 20], 96 + 16 * 8);
  // The magic 0x10B marks PE32, whose directories start at offset 96 as kDirectory assumes.
  SetLe16(&f.bytes[kOptional], 0x10B);
  SetLe32(&f.bytes[kOptional + 92], 16);
  // resize fills only the bytes past the current end, so a body_offset below kHeaders leaves the
  // header bytes as set. With body_offset kDirectory (0x118) and length 300, only bytes 0x200 to
  // 0x243 become 'b'.
  f.bytes.resize(l.body_offset + l.body_length, 'b');  // the body: up to the trailer
  f.trailer.assign(kTrailerSize, 0);
  BuildTrailer(f.trailer.data(), PackagingSettings{}, l.body_offset);
  SetTrailerBodyLength(f.trailer.data(), l.body_length);
  f.bytes.insert(f.bytes.end(), f.trailer.begin(), f.trailer.end());
  f.bytes.resize(f.bytes.size() + l.padding, 0);
  f.table_offset = static_cast<uint32_t>(f.bytes.size());
  f.bytes.resize(f.bytes.size() + l.table_size, 0x30);
  SetLe32(&f.bytes[f.table_offset], l.table_size);
  if (l.sealed)
    std::memcpy(f.bytes.data() + f.bytes.size() - kTrailerSize, f.trailer.data(), kTrailerSize);
  SetLe32(&f.bytes[kDirectory], f.table_offset);
  SetLe32(&f.bytes[kDirectory + 4], l.table_size);
  return f;
}

// Hands ReadSigningFacts the file size, up to kBeforeTableSize bytes ending at the table, the
// file's last kTrailerSize bytes, and at most 8 bytes from the table's start.
SigningFacts Read(const File& f) {
  const size_t before = std::min<size_t>(f.table_offset, kBeforeTableSize);
  const size_t table_head = std::min<size_t>(f.bytes.size() - f.table_offset, 8);
  return ReadSigningFacts(f.bytes.size(), f.bytes,
                          std::span(f.bytes.data() + f.table_offset - before, before),
                          f.bytes.data() + f.bytes.size() - kTrailerSize,
                          std::span(f.bytes.data() + f.table_offset, table_head));
}

struct Row {
  const char* what;
  Layout layout;
  std::function<void(File&)> change;
  bool is_signed, found, body_signed, sealed;
  SignatureDamage damage = SignatureDamage::kNone;
};

TEST(SigningFacts, FindsTheTrailerInFrontOfTheTable) {
  const auto nonzero_padding = [](File& f) { f.bytes[f.table_offset - 1] = 1; };
  const auto table_past_end = [](File& f) { SetLe32(&f.bytes[kDirectory + 4], 0x10000); };
  const auto body_one_short = [](File& f) {
    // With the default padding of 3, the trailer starts 3 plus kTrailerSize bytes before the
    // table. Writing 99 there makes the body end one byte short of the trailer.
    SetLe32(&f.bytes[f.table_offset - 3 - kTrailerSize + trailer::kBodyLength], 99);
  };
  // A certificate table of size 0 means the file is unsigned, and the expected damage is none.
  const auto unsigned_file = [](File& f) { SetLe32(&f.bytes[kDirectory + 4], 0); };
  // Seven zero bytes between trailer and table are accepted and eight are not. A body that starts
  // inside the headers still finds the trailer but is not body_signed.
  const Row rows[] = {
      {"no padding", {.padding = 0}, nullptr, true, true, true, false},
      {"seven bytes of padding", {.padding = 7}, nullptr, true, true, true, false},
      {"sealed", {.padding = 5, .sealed = true}, nullptr, true, true, true, true},
      {"eight bytes in front: too many", {.padding = 8}, nullptr, true, false, false, false},
      {"a padding byte not zero", {.padding = 4}, nonzero_padding, true, false, false, false},
      {"body not ending at the trailer", {}, body_one_short, true, false, false, false},
      {"body starting inside the headers",
       {.body_offset = kDirectory, .body_length = 300},
       nullptr,
       true,
       true,
       false,
       false},
      {"table past the end of the file", {}, table_past_end, false, false, false, false,
       SignatureDamage::kPastTheEnd},
      {"file cut by a byte", {}, [](File& f) { f.bytes.pop_back(); }, false, false, false, false,
       SignatureDamage::kPastTheEnd},
      {"table shorter than an entry's header", {}, [](File& f) {
         // Four bytes are fewer than the 8-byte head of a certificate entry.
         SetLe32(&f.bytes[kDirectory + 4], 4);
       }, false, false, false, false, SignatureDamage::kNotATable},
      {"table inside the headers", {}, [](File& f) { SetLe32(&f.bytes[kDirectory], 0x40); },
       false, false, false, false, SignatureDamage::kNotATable},
      {"entry longer than the table", {}, [](File& f) {
         SetLe32(&f.bytes[f.table_offset], 0x1000);
       }, false, false, false, false, SignatureDamage::kLengthDisagrees},
      {"entry shorter than its header", {}, [](File& f) { SetLe32(&f.bytes[f.table_offset], 7); },
       false, false, false, false, SignatureDamage::kLengthDisagrees},
      {"no table", {}, unsigned_file, false, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    File f = Make(row.layout);
    // The change edits the built bytes before Read, so the directory, trailer or entry can
    // disagree with the layout.
    if (row.change) row.change(f);
    const SigningFacts s = Read(f);
    // No change touches the MZ or PE headers, so every row still reads as PE.
    EXPECT_TRUE(s.is_pe);
    EXPECT_EQ(s.is_signed, row.is_signed);
    EXPECT_EQ(s.has_front_trailer, row.found);
    EXPECT_EQ(s.body_signed, row.body_signed);
    EXPECT_EQ(s.sealed, row.sealed);
    EXPECT_EQ(s.damage, row.damage);
    if (row.found) {
      // The trailer sits padding bytes plus kTrailerSize before the table, so with no padding it
      // ends right at the table.
      EXPECT_EQ(s.trailer_offset, f.table_offset - row.layout.padding - kTrailerSize);
      EXPECT_EQ(0, std::memcmp(s.trailer, f.trailer.data(), kTrailerSize));
    }
  }
}

TEST(SigningFacts, NotPe) {
  const Bytes text(200, 'x');
  const SigningFacts s = ReadSigningFacts(text.size(), text, {}, text.data() + 136);
  EXPECT_FALSE(s.is_pe);
  EXPECT_FALSE(s.is_signed);
}

}  // namespace
}  // namespace mlx::kit
