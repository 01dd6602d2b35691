// Reading a program's icon group, version resource and manifest.
#include "packaging/resources/resource_report.h"

#include "packaging/resources/manifest.h"
#include "packaging/resources/pe_image.h"
#include "packaging/resources/resource_tree.h"

namespace mlx::res {

// Resets `out` first, so a false return leaves an empty report. The entries are copied out of the
// section by ReadResourceTree before any of them is read.
bool ReadProgramResources(std::span<const uint8_t> program, ResourceReport& out) {
  out = ResourceReport{};
  PeResources pe;
  std::string error;
  std::vector<ResourceEntry> entries;
  if (!FindPeResources(program, pe, error) ||
      !ReadResourceTree(ResourceSectionBytes(program, pe), pe.section_rva, entries, error))
    return false;
  bool has_icons = false;
  const ResourceEntry* manifest = nullptr;
  for (const auto& e : entries) {
    // Only the first icon group that ReadIconGroup accepts fills `out.icons`; a group it rejects
    // lets a later one try. The version resource is chosen the same way.
    if (e.type == ResourceName::Id(kTypeGroupIcon) && !has_icons) {
      has_icons = ReadIconGroup(e.data, out.icons);
    } else if (e.type == ResourceName::Id(kTypeVersion) && !out.has_version) {
      out.has_version = ReadVersionResource(e.data, out.version);
    } else if (e.type == ResourceName::Id(kTypeManifest)) {
      // Resource 1 is the one a program's loader takes; else the first.
      const bool is_first = e.name == ResourceName::Id(kManifestId);
      // The held choice is replaced only when none is held yet, or when this entry is numbered
      // kManifestId and the held one is not. For example, manifests named 2 then 1 end with 1.
      if (manifest == nullptr || (is_first && !(manifest->name == ResourceName::Id(kManifestId))))
        manifest = &e;
    }
  }
  // `manifest` points into `entries`, which is not changed after the loop, so the pointer is still
  // valid here.
  if (manifest != nullptr) {
    out.has_manifest = true;
    out.execution_level = ManifestExecutionLevel(manifest->data);
  }
  return true;
}

bool SameApartFromResources(std::span<const uint8_t> original, std::span<const uint8_t> changed,
                            std::span<const ByteRange> also_skipped) {
  PeResources a;
  PeResources b;
  std::string error;
  if (!FindPeResources(original, a, error) || !FindPeResources(changed, b, error) ||
      a.raw_offset != b.raw_offset || a.section_header != b.section_header ||
      a.optional_header != b.optional_header || changed.size() < a.raw_offset)
    return false;
  // These are the four-byte header fields that WriteResources rewrites: section virtual and raw
  // size, initialized-data size, image size, checksum, and the size half of the resource data
  // directory entry (each entry is 8 bytes, RVA then size).
  const size_t fixed[] = {a.section_header + sec::kVirtualSize,
                          a.section_header + sec::kRawSize,
                          a.optional_header + opt::kSizeOfInitializedData,
                          a.optional_header + opt::kSizeOfImage,
                          a.optional_header + opt::kCheckSum,
                          a.optional_header + opt::kDirectories + 8 * dir::kResource + 4};
  // Only bytes before the resource section are compared, so the section itself and anything after
  // it may differ. The size check above keeps changed[i] in range.
  for (size_t i = 0; i < a.raw_offset; ++i) {
    bool is_fixed = false;
    for (const size_t field : fixed) is_fixed = is_fixed || (i >= field && i - field < 4);
    for (const auto& r : also_skipped)
      is_fixed = is_fixed || (i >= r.offset && i - r.offset < r.size);
    if (!is_fixed && original[i] != changed[i]) return false;
  }
  return true;
}

}  // namespace mlx::res
