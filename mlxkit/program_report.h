// What `mlxkit inspect` reads from a file: the trailer's fields, the launcher
// template at its head, and whether the regions add up to the file's size.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "mlxkit/signing_facts.h"
#include "mlxkit/templates.h"
#include "packaging/format.h"

namespace mlx::kit {

struct InspectReport {
  uint64_t file_size = 0;
  bool has_trailer = false;  // the last five bytes are "MXHDR"
  uint32_t body_offset = 0;
  uint32_t body_length = 0;
  bool is_protected = false;                        // bit 0 of the password flags
  bool is_scrambled = false;                        // scrambling flag 1
  bool accepted = false;                            // the version checks of recompile pass
  const LauncherTemplate* head_template = nullptr;  // a built template heading the file
  bool consistent = false;  // trailer, and body offset + length + 64 == file size
                            // (sealed: == the end of the trailer in front of the signature)
  SigningFacts signing;
};

// `head` holds the file's first bytes, as many as the largest built template
// or the whole file when shorter; `last` its last 64 bytes, null when the
// file is shorter than that. For a signed file, the template is matched
// without the two header fields signing changes, and a sealed program is
// consistent when its body ends at the trailer in front of the signature.
InspectReport InspectProgram(uint64_t file_size, std::span<const uint8_t> head, const uint8_t* last,
                             std::span<const LauncherTemplate> templates,
                             const SigningFacts& signing = {});

// "name: value" lines, e.g.
//   body offset: 28672
//   template: 5010 (mlxstb32.exe, 28672 bytes)
//   signed: yes (certificate table at 28864, 1432 bytes)
//   sealed: yes
//   consistent: yes (28672 + 120 + 64 = 28856)
std::string FormatReport(const char* path, const InspectReport& report);

}  // namespace mlx::kit
