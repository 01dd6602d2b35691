// A PE resource directory as a flat list (type, name, language, data) and
// back: reading every entry out of a resource section, and laying a list
// out as a new section.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mlx::res {

// Resource types the writer handles.
inline constexpr uint16_t kTypeIcon = 3;
inline constexpr uint16_t kTypeGroupIcon = 14;
inline constexpr uint16_t kTypeVersion = 16;
inline constexpr uint16_t kTypeManifest = 24;

// A type or name: a number, or a string (UTF-16) when `is_text`.
struct ResourceName {
  uint16_t id = 0;
  bool is_text = false;
  std::u16string text;

  static ResourceName Id(uint16_t id) { return {id, false, {}}; }
  bool operator==(const ResourceName&) const = default;
};

struct ResourceEntry {
  ResourceName type;
  ResourceName name;
  uint16_t language = 0;
  uint32_t code_page = 0;
  std::vector<uint8_t> data;
};

// Limits on what a section may hold, so that a crafted directory whose
// entries point at each other cannot make the reader copy without end.
inline constexpr size_t kMaxResourceEntries = 4096;
inline constexpr size_t kMaxResourceBytes = 64 * 1024 * 1024;

// Reads every data entry of the three-level tree (type, name, language) of
// `section`, which is mapped at `section_rva`. False with a message when an
// offset, a count or a data range lies outside the section.
bool ReadResourceTree(std::span<const uint8_t> section, uint32_t section_rva,
                      std::vector<ResourceEntry>& out, std::string& error);

// The section for `entries` mapped at `section_rva`: directories (text names
// first in the order given, then numbers ascending; languages ascending),
// data entries, name strings, then the data, each item 8-byte aligned. The
// same list gives the same bytes.
std::vector<uint8_t> LayOutResourceTree(const std::vector<ResourceEntry>& entries,
                                        uint32_t section_rva);

}  // namespace mlx::res
