// What `mlxkit inspect` reads from a file: the trailer's fields, the launcher
// template at its head, whether the regions add up to the file's size, and
// the head's icons, version resource and manifest.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mlxkit/signature/signing_facts.h"
#include "mlxkit/command/templates.h"
#include "packaging/format.h"
#include "packaging/resources/resource_report.h"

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
  bool own_resources = false;  // head_template, given resources of its own by compile
  uint32_t launcher_size = 0;  // with own_resources: the launcher part, up to the body
  bool consistent = false;  // trailer, and body offset + length + 64 == file size
                            // (sealed: == the end of the trailer in front of the signature)
  SigningFacts signing;
  // The head (up to the body offset when there is a trailer) as a program:
  // a PE program with resources, and what they hold.
  bool has_resources = false;
  res::ResourceReport resources;
};

// `head` holds the file's first bytes: as many as the largest built template
// or, when there is a trailer, its body offset if that is more; the whole
// file when shorter. `last` its last 64 bytes, null when the file is shorter
// than that. For a signed file, the template (plain or with resources of its
// own) is matched without the two header fields signing changes, the launcher
// part of a program not sealed yet ends where the trailer in front of the
// signature says, and a sealed program is consistent when its body ends at
// that trailer.
InspectReport InspectProgram(uint64_t file_size, std::span<const uint8_t> head, const uint8_t* last,
                             std::span<const LauncherTemplate> templates,
                             const SigningFacts& signing = {});

// How a backslash stands in escaped text: doubled in the report, so that
// the report reads back to the same bytes; kept in a message, where it is
// Windows' folder separator and nothing is read back.
enum class Backslashes { kDoubled, kKept };

// `text` as it may stand on a line of the report or of a message: bytes that
// could end the line, start a terminal sequence or are no valid UTF-8 are
// written as escapes, so text taken from a file or a file name cannot add or
// change lines. Each such byte becomes \xHH (lowercase hex), except \n, \r
// and \t; a backslash becomes \\ (kDoubled), so that the escaped text reads
// back to the same bytes. Escaped: C0
// controls, DEL, the C1 controls U+0080..U+009F (each of their two UTF-8
// bytes), the line and paragraph separators U+2028 and U+2029, and every byte
// that is not part of a valid UTF-8 character. Everything else is kept.
// Input (as a C++ literal) -> output (as printed):
//   "a\nconsistent: yes"  ->  a\nconsistent: yes   (one line)
//   "\x1b[2J"             ->  \x1b[2J
//   "\xc2\x9b" (U+009B)   ->  \xc2\x9b
//   "\xff" (no UTF-8)     ->  \xff
//   "C:\\tools"           ->  C:\\tools
//   "表示ツール"           ->  表示ツール
std::string ReportText(std::string_view text, Backslashes backslashes = Backslashes::kDoubled);

// "name: value" lines, e.g.
//   body offset: 28672
//   template: 5010 (mlxstb32.exe, 28672 bytes)
//   signed: yes (certificate table at 28864, 1432 bytes)
//   sealed: yes
//   consistent: yes (28672 + 120 + 64 = 28856)
// and, for a head with PE resources,
//   icons: 32x32 4-bit, 16x16 4-bit
//   file version: 1.8.0.0
//   version strings: 041103A4
//     FileDescription: Marlixen STUB32
//   manifest: asInvoker
// Every text taken from the file or its name passes through ReportText.
std::string FormatReport(const char* path, const InspectReport& report);

// Every field of the report as one JSON object (keys in the README). Text
// that is not valid UTF-8 is written with U+FFFD in its place; a path that
// is not valid UTF-8 also gets "file_hex", its bytes in hex, so that two
// such names stay apart and the file can be found again.
std::string FormatReportJson(const char* path, const InspectReport& report);

}  // namespace mlx::kit
