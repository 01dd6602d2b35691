// The security directory entry and the checksum field of a PE file, found
// by the one PE header reader.
#include "mlxkit/signature/pe_security.h"

#include "packaging/resources/byte_io.h"

namespace mlx::kit {

std::optional<PeSecurity> ReadPeSecurity(std::span<const uint8_t> head) {
  res::PeHeaders h;
  if (res::ReadPeHeaders(head, h) != res::PeHeaderCheck::kRead) return {};
  res::ByteReader r(head);
  const size_t entry = h.directory(res::dir::kSecurity);
  if (h.directory_count <= res::dir::kSecurity || !h.DirectoriesFit(res::dir::kSecurity + 1))
    return {};
  PeSecurity s;
  s.table_offset = r.Le32(entry);
  s.table_size = r.Le32(entry + 4);
  if (r.failed()) return {};
  // Inside `head`, which is far shorter than 4 GiB.
  s.checksum_offset = static_cast<uint32_t>(h.checksum());
  s.directory_offset = static_cast<uint32_t>(entry);
  s.headers_end = static_cast<uint32_t>(entry + 8);
  return s;
}

}  // namespace mlx::kit
