// What a program's resources say, for `mlxkit inspect`: its first icon
// group, its version resource, its manifest's execution level; and whether
// a program is a template with resources of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "packaging/resources/icon_file.h"
#include "packaging/resources/version_info.h"

namespace mlx::res {

struct ResourceReport {
  std::vector<IconGroupEntry> icons;  // of the first icon group
  bool has_version = false;
  VersionReport version;              // of the first version resource
  bool has_manifest = false;
  std::string execution_level;        // of manifest 1 (else the first); empty: none given
};

// False when `program` is no PE32 program with a readable resource section.
bool ReadProgramResources(std::span<const uint8_t> program, ResourceReport& out);

// A run of bytes in a file: where it starts and how long it is.
struct ByteRange {
  size_t offset = 0;
  size_t size = 0;
};

// True when `changed` is `original` given other resources by WriteResources:
// the same bytes up to the resource section, except the header fields that
// the writer fixes up and the header fields in `also_skipped` (those that a
// later step such as signing fills in).
bool SameApartFromResources(std::span<const uint8_t> original, std::span<const uint8_t> changed,
                            std::span<const ByteRange> also_skipped = {});

}  // namespace mlx::res
