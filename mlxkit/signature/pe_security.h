// The parts of a PE file that Authenticode signing touches: the header
// checksum, the security data directory and the certificate table it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "packaging/resources/pe_image.h"

namespace mlx::kit {

// Where the fields lie; every offset is a file offset.
struct PeSecurity {
  uint32_t checksum_offset = 0;   // the optional header's CheckSum (4 bytes)
  uint32_t directory_offset = 0;  // security directory entry: table offset (4), size (4)
  uint32_t headers_end = 0;       // end of the data directories: the fields above lie before it
  uint32_t table_offset = 0;      // the certificate table, as the directory names it;
  uint32_t table_size = 0;        // 0 and 0 when the file is not signed
};

// WIN_CERTIFICATE: dwLength (4), wRevision (2), wCertificateType (2), data.
namespace certificate {
inline constexpr size_t kLength = 0;
inline constexpr size_t kRevision = 4;
inline constexpr size_t kType = 6;
inline constexpr size_t kHeaderSize = 8;
inline constexpr uint16_t kRevision2 = 0x0200;
inline constexpr uint16_t kTypePkcsSignedData = 0x0002;
inline constexpr uint32_t kAlignment = 8;  // entries start and end on 8-byte boundaries
}  // namespace certificate

// The headers of a PE32 or PE32+ file from its first bytes (`head`), read by
// res::ReadPeHeaders; nullopt when `head` holds no complete PE header with a
// security directory entry. The checksum is res::PeChecksum.
std::optional<PeSecurity> ReadPeSecurity(std::span<const uint8_t> head);

}  // namespace mlx::kit
