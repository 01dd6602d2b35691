// PE header fields by offset, each read only after its bounds are checked.
#include "mlxkit/signature/pe_security.h"

#include "packaging/format.h"

namespace mlx::kit {
namespace {

// Offsets inside the headers.
constexpr size_t kNewHeaderPointer = 0x3C;     // DOS header: e_lfanew (4)
constexpr size_t kCoffSize = 4 + 20;           // "PE\0\0" and the COFF file header
constexpr size_t kOptionalSizeField = 4 + 16;  // COFF SizeOfOptionalHeader (2), from "PE"
constexpr size_t kCheckSum = 64;               // in the optional header, PE32 and PE32+
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr size_t kSecurityIndex = 4;  // data directory 4: the certificate table
constexpr size_t kDirectoryEntrySize = 8;

bool Fits(std::span<const uint8_t> head, uint64_t offset, uint64_t size) {
  return offset + size <= head.size();
}

}  // namespace

std::optional<PeSecurity> ReadPeSecurity(std::span<const uint8_t> head) {
  if (!Fits(head, 0, kNewHeaderPointer + 4) || head[0] != 'M' || head[1] != 'Z') return {};
  const uint64_t pe = GetLe32(head.data() + kNewHeaderPointer);
  if (!Fits(head, pe, kCoffSize + 2)) return {};
  const uint8_t* p = head.data() + pe;
  if (p[0] != 'P' || p[1] != 'E' || p[2] != 0 || p[3] != 0) return {};
  const uint64_t optional = pe + kCoffSize;
  const uint64_t optional_size = GetLe16(p + kOptionalSizeField);
  const uint16_t magic = GetLe16(head.data() + optional);
  // The offsets of NumberOfRvaAndSizes and of the first data directory.
  uint64_t count_field = 0;
  if (magic == kMagicPe32) {
    count_field = 92;
  } else if (magic == kMagicPe32Plus) {
    count_field = 108;
  } else {
    return {};
  }
  const uint64_t directories = count_field + 4;
  const uint64_t entry = directories + kSecurityIndex * kDirectoryEntrySize;
  if (optional_size < entry + kDirectoryEntrySize ||
      !Fits(head, optional, entry + kDirectoryEntrySize)) {
    return {};
  }
  if (GetLe32(head.data() + optional + count_field) <= kSecurityIndex) return {};
  PeSecurity s;
  s.checksum_offset = static_cast<uint32_t>(optional + kCheckSum);
  s.directory_offset = static_cast<uint32_t>(optional + entry);
  s.headers_end = static_cast<uint32_t>(optional + entry + kDirectoryEntrySize);
  s.table_offset = GetLe32(head.data() + s.directory_offset);
  s.table_size = GetLe32(head.data() + s.directory_offset + 4);
  return s;
}

void PeChecksum::Add(std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    // An even offset is a word's low byte, an odd one its high byte.
    sum_ += (length_ & 1) == 0 ? b : static_cast<uint32_t>(b) << 8;
    ++length_;
    // Folding every 2^15 bytes keeps the 32-bit sum from overflowing.
    if ((length_ & 0x7FFF) == 0) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  }
}

uint32_t PeChecksum::Finish() const {
  uint32_t sum = sum_;
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + length_);
}

}  // namespace mlx::kit
