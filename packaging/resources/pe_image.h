// PE files by byte offset: the one reader of their DOS, COFF and optional
// headers (PE32 and PE32+), the resource section that the resource writer
// reads and changes, and the one PE checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace mlx::res {

// Field offsets, relative to the structure named in each namespace.
namespace dos {
inline constexpr size_t kMagic = 0x00;     // 2: "MZ"
inline constexpr size_t kPeOffset = 0x3C;  // 4: file offset of "PE\0\0"
inline constexpr uint16_t kMagicValue = 0x5A4D;  // "MZ"
}  // namespace dos
namespace coff {  // from "PE\0\0"
inline constexpr size_t kSignatureSize = 4;
inline constexpr uint32_t kSignatureValue = 0x00004550;  // "PE\0\0"
inline constexpr size_t kSectionCount = 4 + 2;         // 2
inline constexpr size_t kOptionalHeaderSize = 4 + 16;  // 2
inline constexpr size_t kOptionalHeader = 4 + 20;      // the optional header starts here
}  // namespace coff
namespace opt {  // from the optional header; PE32 and PE32+ alike up to kCheckSum
inline constexpr size_t kMagic = 0;                 // 2: 0x10B or 0x20B
inline constexpr size_t kSizeOfInitializedData = 8;  // 4
inline constexpr size_t kSectionAlignment = 32;     // 4
inline constexpr size_t kFileAlignment = 36;        // 4
inline constexpr size_t kSizeOfImage = 56;          // 4
inline constexpr size_t kSizeOfHeaders = 60;        // 4
inline constexpr size_t kCheckSum = 64;             // 4
inline constexpr size_t kDirectoryCount = 92;       // 4 (PE32)
inline constexpr size_t kDirectories = 96;          // 8 each: RVA, size (PE32)
inline constexpr size_t kDirectoryCountPlus = 108;  // 4 (PE32+)
inline constexpr size_t kDirectoriesPlus = 112;     // (PE32+)
inline constexpr uint16_t kPe32Magic = 0x10B;
inline constexpr uint16_t kPe32PlusMagic = 0x20B;
}  // namespace opt
namespace dir {  // data directory indexes
inline constexpr uint32_t kResource = 2;
inline constexpr uint32_t kSecurity = 4;  // a file offset, not an RVA
}  // namespace dir
namespace sec {  // from a section header, 40 bytes each
inline constexpr size_t kHeaderSize = 40;
inline constexpr size_t kVirtualSize = 8;       // 4
inline constexpr size_t kVirtualAddress = 12;   // 4
inline constexpr size_t kRawSize = 16;          // 4
inline constexpr size_t kRawOffset = 20;        // 4
inline constexpr size_t kCharacteristics = 36;  // 4
inline constexpr uint32_t kInitializedData = 0x40;
}  // namespace sec

// The headers every reader of a PE file starts from; offsets are file
// offsets. Only the fields named here were checked to lie inside the file.
struct PeHeaders {
  size_t optional_header = 0;
  size_t optional_size = 0;  // SizeOfOptionalHeader, as the COFF header gives it
  uint16_t section_count = 0;
  bool is_pe32_plus = false;
  uint32_t directory_count = 0;  // NumberOfRvaAndSizes, as the file gives it
  size_t directories = 0;        // the first data directory entry

  size_t checksum() const { return optional_header + opt::kCheckSum; }
  size_t section_table() const { return optional_header + optional_size; }
  // The entry (RVA, size) of data directory `index`.
  size_t directory(uint32_t index) const { return directories + 8 * size_t{index}; }
  // Whether `count` directory entries from the first fit in SizeOfOptionalHeader.
  bool DirectoriesFit(uint32_t count) const {
    return directories - optional_header + 8 * size_t{count} <= optional_size;
  }
};

enum class PeHeaderCheck {
  kRead,
  kNoMz,              // no "MZ"
  kNoPe,              // no offset of "PE\0\0", nothing there, or no COFF header behind it
  kUnknownOptional,   // the optional header's magic is neither PE32 nor PE32+ (or missing)
  kCutShort,          // NumberOfRvaAndSizes lies outside the file
};

// Reads the DOS, COFF and optional header fields of `file` (all of it, or
// its first bytes), each only where it lies inside.
PeHeaderCheck ReadPeHeaders(std::span<const uint8_t> file, PeHeaders& out);

// Where a PE32 file keeps its resources, and the header fields that
// describe them.
struct PeResources {
  size_t optional_header = 0;  // file offset
  size_t section_header = 0;   // file offset of the resource section's header
  uint32_t file_alignment = 0;
  uint32_t section_alignment = 0;
  uint32_t section_rva = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_offset = 0;
  uint32_t raw_size = 0;
  uint32_t characteristics = 0;
  uint32_t directory_rva = 0;  // the resource data directory
  uint32_t directory_size = 0;
  bool is_last = false;  // highest address and last bytes of the file, nothing behind it
  bool has_other_data = false;  // another data directory points into the section
  bool is_signed = false;       // a certificate table is present
};

// Reads the headers of a PE32 file and finds the section that holds the
// resource directory. False with a message when the file is no PE32 file,
// a header lies outside it, or it has no resource section.
bool FindPeResources(std::span<const uint8_t> file, PeResources& out, std::string& error);

// The resource section's bytes as the file holds them (raw data, at most
// its virtual size); empty when they lie outside the file.
std::span<const uint8_t> ResourceSectionBytes(std::span<const uint8_t> file, const PeResources& pe);

// The PE checksum: 16-bit little-endian words summed with end-around carry,
// plus the file's length. The caller hands the file in order, in pieces of
// any size, with the CheckSum field itself as zeros.
class PeChecksum {
 public:
  void Add(std::span<const uint8_t> bytes);
  uint32_t Finish() const;

 private:
  uint32_t sum_ = 0;
  uint64_t length_ = 0;
};

// The PE checksum of the whole of `file`, the four bytes at `checksum_field`
// counted as zeros.
uint32_t PeFileChecksum(std::span<const uint8_t> file, size_t checksum_field);

}  // namespace mlx::res
