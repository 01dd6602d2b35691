// A small reader of 16-bit NE executables for the image tests: header fields,
// tables, segments with their relocation records, resources and 16-bit
// version blocks. Every read is bounds-checked; a file that does not hold
// together gives an error text instead of an image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ne {

// NE header fields by offset from the header.
namespace header {
inline constexpr size_t kEntryTable = 0x04;
inline constexpr size_t kEntryTableLength = 0x06;
inline constexpr size_t kFlags = 0x0C;
inline constexpr size_t kAutoData = 0x0E;
inline constexpr size_t kHeap = 0x10;
inline constexpr size_t kStack = 0x12;
inline constexpr size_t kIp = 0x14;
inline constexpr size_t kCs = 0x16;
inline constexpr size_t kSp = 0x18;
inline constexpr size_t kSs = 0x1A;
inline constexpr size_t kSegmentCount = 0x1C;
inline constexpr size_t kModuleCount = 0x1E;
inline constexpr size_t kNonResidentLength = 0x20;
inline constexpr size_t kSegmentTable = 0x22;
inline constexpr size_t kResourceTable = 0x24;
inline constexpr size_t kResidentNames = 0x26;
inline constexpr size_t kModuleReferences = 0x28;
inline constexpr size_t kImportedNames = 0x2A;
inline constexpr size_t kNonResidentNames = 0x2C;  // from the start of the file
inline constexpr size_t kMovableEntries = 0x30;
inline constexpr size_t kAlignShift = 0x32;
inline constexpr size_t kExeType = 0x36;
inline constexpr size_t kOtherFlags = 0x37;
inline constexpr size_t kExpectedVersion = 0x3E;
inline constexpr size_t kSize = 0x40;
}  // namespace header

inline constexpr uint16_t kFlagSingleData = 0x0001;
inline constexpr uint16_t kFlagMultipleData = 0x0002;
inline constexpr uint16_t kFlagLibrary = 0x8000;
inline constexpr uint16_t kSegmentData = 0x0001;
inline constexpr uint16_t kSegmentRelocations = 0x0100;

struct Relocation {
  uint8_t source_type = 0;  // 3: 16:16 far pointer
  uint8_t flags = 0;        // low two bits 1: imported by ordinal; bit 2: additive
  uint16_t offset = 0;      // in the segment
  uint16_t module = 0;      // 1-based index of the module reference
  uint16_t ordinal = 0;
};

struct Segment {
  size_t file_offset = 0;
  size_t file_length = 0;
  uint16_t flags = 0;
  size_t min_alloc = 0;
  std::vector<Relocation> relocations;
};

struct Resource {
  uint16_t type = 0;  // numeric type, 0x8000 removed
  uint16_t id = 0;    // numeric id, 0x8000 removed
  uint16_t flags = 0;
  size_t file_offset = 0;
  size_t length = 0;  // in bytes, a multiple of the resource alignment
};

struct Name {
  std::string text;
  uint16_t ordinal = 0;
};

struct Image {
  std::vector<uint8_t> bytes;
  size_t ne = 0;  // offset of the NE header in the file

  uint16_t Header16(size_t field) const;
  uint8_t Header8(size_t field) const { return bytes[ne + field]; }
  // Offset of a table (a header field relative to the NE header) in the file.
  size_t Table(size_t field) const { return ne + Header16(field); }

  std::vector<Segment> segments;
  std::vector<Resource> resources;
  std::vector<Name> resident_names;
  std::vector<Name> nonresident_names;
  std::vector<std::string> modules;  // module references through imported names
  std::vector<uint8_t> entry_table;

  const Resource* FindResource(uint16_t type, uint16_t id) const;
};

std::optional<Image> ReadImage(std::vector<uint8_t> bytes, std::string& error);

// One block of a 16-bit version resource: key, value bytes, children.
struct VersionNode {
  std::string key;
  std::vector<uint8_t> value;
  std::vector<VersionNode> children;

  const VersionNode* Child(const std::string& name) const;
};

std::optional<VersionNode> ReadVersionBlock(const uint8_t* data, size_t size,
                                            std::string& error);

uint16_t Le16(const uint8_t* p);
uint32_t Le32(const uint8_t* p);

}  // namespace ne
