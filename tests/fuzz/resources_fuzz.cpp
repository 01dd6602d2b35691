// The resource readers and writer over arbitrary bytes. The first byte picks
// what the rest is:
//   0: a program, as `mlxkit inspect` reads it: its resource tree, laid out
//      anew, reads back the same;
//   1: an .ico file given to the 32-bit template: refused with a message and
//      no output, or a program that differs from the template only in its
//      resources, lists every image and carries a valid checksum;
//   2: a manifest given to the template: refused, or stored byte for byte.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packaging/resources/icon_file.h"
#include "packaging/resources/pe_image.h"
#include "packaging/resources/resource_report.h"
#include "packaging/resources/resource_tree.h"
#include "packaging/resources/resource_writer.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/template32.h"

namespace {

using Bytes = std::vector<uint8_t>;

using mlx::fuzz::Template32;

std::vector<mlx::res::ResourceEntry> Tree(const Bytes& program) {
  mlx::res::PeResources pe;
  std::string error;
  std::vector<mlx::res::ResourceEntry> entries;
  FUZZ_CHECK(mlx::res::FindPeResources(program, pe, error));
  FUZZ_CHECK(mlx::res::ReadResourceTree(mlx::res::ResourceSectionBytes(program, pe),
                                        pe.section_rva, entries, error));
  return entries;
}

void CheckProgram(const Bytes& input) {
  mlx::res::ResourceReport report;
  mlx::res::ReadProgramResources(input, report);
  mlx::res::PeResources pe;
  std::string error;
  std::vector<mlx::res::ResourceEntry> entries;
  if (!mlx::res::FindPeResources(input, pe, error) ||
      !mlx::res::ReadResourceTree(mlx::res::ResourceSectionBytes(input, pe), pe.section_rva,
                                  entries, error))
    return;
  const Bytes section = mlx::res::LayOutResourceTree(entries, pe.section_rva);
  std::vector<mlx::res::ResourceEntry> back;
  FUZZ_CHECK(mlx::res::ReadResourceTree(section, pe.section_rva, back, error));
  FUZZ_CHECK(back.size() == entries.size());
  FUZZ_CHECK(mlx::res::LayOutResourceTree(back, pe.section_rva) == section);
}

void CheckWrite(const mlx::res::Branding& branding, size_t images, const Bytes* manifest) {
  const Bytes& t = Template32();
  const Bytes sentinel = {7};
  Bytes out = sentinel;
  std::string error;
  if (!mlx::res::WriteResources(t, branding, out, error)) {
    FUZZ_CHECK(!error.empty());
    FUZZ_CHECK(out == sentinel);
    return;
  }
  FUZZ_CHECK(mlx::res::SameApartFromResources(t, out));
  mlx::res::PeResources pe;
  FUZZ_CHECK(mlx::res::FindPeResources(out, pe, error));
  FUZZ_CHECK(pe.is_last);
  const size_t checksum = pe.optional_header + mlx::res::opt::kCheckSum;
  const uint32_t stored = uint32_t{out[checksum]} | uint32_t{out[checksum + 1]} << 8 |
                          uint32_t{out[checksum + 2]} << 16 | uint32_t{out[checksum + 3]} << 24;
  FUZZ_CHECK(stored == mlx::res::PeFileChecksum(out, checksum));
  size_t icons = 0;
  bool manifest_found = false;
  for (const auto& e : Tree(out)) {
    if (e.type == mlx::res::ResourceName::Id(mlx::res::kTypeIcon)) ++icons;
    if (manifest != nullptr && e.type == mlx::res::ResourceName::Id(mlx::res::kTypeManifest))
      manifest_found = e.data == *manifest;
  }
  if (branding.icon_file) FUZZ_CHECK(icons == images);
  if (manifest != nullptr) FUZZ_CHECK(manifest_found);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes input(data + 1, data + size);
  switch (data[0] % 3) {
    case 0:
      CheckProgram(input);
      break;
    case 1: {
      if (Template32().empty()) return 0;
      mlx::res::Branding branding;
      branding.icon_file = input;
      std::vector<mlx::res::IconImage> images;
      std::string error;
      const bool readable = mlx::res::ReadIconFile(input, images, error);
      CheckWrite(branding, readable ? images.size() : 0, nullptr);
      break;
    }
    default: {
      if (Template32().empty()) return 0;
      mlx::res::Branding branding;
      branding.manifest = input;
      CheckWrite(branding, 0, &input);
      break;
    }
  }
  return 0;
}
