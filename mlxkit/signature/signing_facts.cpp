// The trailer in front of the certificate table, and what it says.
#include "mlxkit/signature/signing_facts.h"

#include <algorithm>
#include <cstring>

namespace mlx::kit {

SigningFacts ReadSigningFacts(uint64_t file_size, std::span<const uint8_t> head,
                              std::span<const uint8_t> before_table, const uint8_t* last) {
  SigningFacts f;
  const auto pe = ReadPeSecurity(head);
  if (!pe) return f;
  f.is_pe = true;
  f.pe = *pe;
  f.is_signed = pe->table_size >= certificate::kHeaderSize && pe->table_offset >= pe->headers_end &&
                uint64_t{pe->table_offset} + pe->table_size <= file_size;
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
