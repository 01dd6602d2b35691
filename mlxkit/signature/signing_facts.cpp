// The trailer in front of the certificate table, and what it says.
#include "mlxkit/signature/signing_facts.h"

#include <algorithm>
#include <cstring>

#include "packaging/little_endian.h"

namespace mlx::kit {

namespace {

SignatureDamage DamageOf(const PeSecurity& pe, uint64_t file_size,
                         std::span<const uint8_t> table_head) {
  if (uint64_t{pe.table_offset} + pe.table_size > file_size) return SignatureDamage::kPastTheEnd;
  if (pe.table_size < certificate::kHeaderSize || pe.table_offset < pe.headers_end)
    return SignatureDamage::kNotATable;
  if (table_head.size() >= certificate::kHeaderSize) {
    const uint32_t length = GetLe32(table_head.data() + certificate::kLength);
    if (length < certificate::kHeaderSize || length > pe.table_size)
      return SignatureDamage::kLengthDisagrees;
  }
  return SignatureDamage::kNone;
}

}  // namespace

const char* DescribeSignatureDamage(SignatureDamage damage) {
  switch (damage) {
    case SignatureDamage::kNone:
      return "not damaged";
    case SignatureDamage::kPastTheEnd:
      return "its security directory names a certificate table that ends past the end of the "
             "file (the file was cut after signing)";
    case SignatureDamage::kNotATable:
      return "its security directory names a certificate table that cannot be one (shorter "
             "than an entry's header, or inside the headers)";
    case SignatureDamage::kLengthDisagrees:
      return "its certificate table's first entry gives a length that disagrees with the "
             "security directory";
  }
  return "damaged";
}

SigningFacts ReadSigningFacts(uint64_t file_size, std::span<const uint8_t> head,
                              std::span<const uint8_t> before_table, const uint8_t* last,
                              std::span<const uint8_t> table_head) {
  SigningFacts f;
  const auto pe = ReadPeSecurity(head);
  if (!pe) return f;
  f.is_pe = true;
  f.pe = *pe;
  // A size of 0 names no table, whatever the offset says: unsigned.
  if (pe->table_size == 0) return f;
  f.damage = DamageOf(*pe, file_size, table_head);
  f.is_signed = f.damage == SignatureDamage::kNone;
  if (!f.is_signed) return f;

  // The trailer ends where the zero padding in front of the table begins.
  for (size_t padding = 0; padding <= kMostSigningPadding; ++padding) {
    if (before_table.size() < kTrailerSize + padding) break;
    const uint8_t* end = before_table.data() + before_table.size() - padding;
    if (padding > 0 && end[0] != 0) break;  // the byte the padding just grew by
    const uint8_t* t = end - kTrailerSize;
    if (!HasTrailerMagic(t)) continue;
    const uint64_t offset = pe->table_offset - padding - kTrailerSize;
    // Only a trailer whose body ends right in front of it is this program's.
    if (uint64_t{TrailerBodyOffset(t)} + TrailerBodyLength(t) != offset) continue;
    f.has_front_trailer = true;
    f.trailer_offset = offset;
    std::memcpy(f.trailer, t, kTrailerSize);
    break;
  }
  if (!f.has_front_trailer) return f;
  // The signature covers the file up to the table, except the checksum and
  // the security directory entry, which lie before headers_end.
  f.body_signed = TrailerBodyOffset(f.trailer) >= pe->headers_end;
  f.sealed = last != nullptr && std::memcmp(last, f.trailer, kTrailerSize) == 0 &&
             pe->table_offset + uint64_t{pe->table_size} == file_size;
  return f;
}

}  // namespace mlx::kit
