// Trailer fields, template at the head, consistency of a compiled program.
#include "mlxkit/program_report.h"

#include <cstring>

namespace mlx::kit {

namespace {

// The template's bytes head the file; in a signed file, apart from the
// checksum and the security directory entry, which signing fills in.
bool HeadIsTemplate(std::span<const uint8_t> head, const LauncherTemplate& t,
                    const SigningFacts& signing) {
  // A template with no bytes, or one longer than the head that was read, cannot match.
  if (t.bytes == nullptr || t.size > head.size()) return false;
  if (!signing.is_signed) return std::memcmp(head.data(), t.bytes, t.size) == 0;
  // The skipped ranges are taken in order: the checksum (4 bytes) must come before the directory
  // entry (8 bytes), and both must lie inside the template. Example: checksum at 216 and entry at
  // 280 means bytes 0–215, 220–279, and 288 to the end are compared.
  const size_t skipped[][2] = {{signing.pe.checksum_offset, 4}, {signing.pe.directory_offset, 8}};
  size_t at = 0;
  for (const auto& [offset, size] : skipped) {
    // offset < at also rejects a directory entry that overlaps the checksum.
    if (offset < at || offset + size > t.size) return false;
    if (std::memcmp(head.data() + at, t.bytes + at, offset - at) != 0) return false;
    at = offset + size;
  }
  return std::memcmp(head.data() + at, t.bytes + at, t.size - at) == 0;
}

}  // namespace

InspectReport InspectProgram(uint64_t file_size, std::span<const uint8_t> head, const uint8_t* last,
                             std::span<const LauncherTemplate> templates,
                             const SigningFacts& signing) {
  InspectReport r;
  r.file_size = file_size;
  r.signing = signing;
  // The first matching template, in table order, is the one reported.
  for (const auto& t : templates) {
    if (HeadIsTemplate(head, t, signing)) {
      r.head_template = &t;
      break;
    }
  }
  // With no trailer magic, the report holds only the size, the signing facts and the template, and
  // consistent stays false.
  if (last == nullptr || !HasTrailerMagic(last)) return r;
  r.has_trailer = true;
  r.body_offset = TrailerBodyOffset(last);
  r.body_length = TrailerBodyLength(last);
  r.is_protected = TrailerHasPassword(last);
  r.is_scrambled = TrailerIsScrambled(last);
  r.accepted = CheckTrailer(last) == TrailerCheck::kAccepted;
  // The sum is done in 64 bits so that two 32-bit fields cannot wrap. Example, unsealed: 28672 +
  // 120 + 64 = 28856 must equal the file size. A sealed file needs 28792 == trailer_offset
  // instead.
  const uint64_t body_end = uint64_t{r.body_offset} + r.body_length;
  r.consistent = signing.sealed ? body_end == signing.trailer_offset
                                : body_end + kTrailerSize == file_size;
  return r;
}

std::string FormatReport(const char* path, const InspectReport& r) {
  const auto yes_no = [](bool b) { return std::string(b ? "yes" : "no"); };
  std::string out;
  const auto line = [&out](const char* name, const std::string& value) {
    out += name;
    out += ": ";
    out += value;
    out += '\n';
  };
  line("file", path);
  line("size", std::to_string(r.file_size) + " bytes");
  if (r.head_template != nullptr) {
    line("template", std::to_string(r.head_template->id) + " (" + r.head_template->file + ", " +
                         std::to_string(r.head_template->size) + " bytes)");
  } else {
    line("template", "none of the built templates");
  }
  const SigningFacts& s = r.signing;
  if (s.is_signed) {
    line("signed", "yes (certificate table at " + std::to_string(s.pe.table_offset) + ", " +
                       std::to_string(s.pe.table_size) + " bytes)");
    line("body signed", s.body_signed ? "yes" : "no (no script body found in the signed bytes)");
    line("sealed", s.sealed ? "yes"
                            : "no (the last 64 bytes are not the trailer in front of the "
                              "signature; run mlxkit seal)");
  } else {
    line("signed", "no");
  }
  // Without a trailer, the report ends here, and none of the trailer's lines are printed.
  if (!r.has_trailer) {
    line("trailer", "none (the last five bytes are not \"MXHDR\")");
    line("consistent", "no");
    return out;
  }
  line("trailer", "found");
  line("body offset", std::to_string(r.body_offset));
  line("body length", std::to_string(r.body_length));
  // Worded as the README's note on the password: it stops recompiling, and
  // neither it nor the scrambling is encryption.
  line("protected", r.is_protected ? "yes (recompiling needs the password; not encryption)" : "no");
  line("scrambled",
       r.is_scrambled ? "yes (hidden from a casual look; not encryption)" : "no");
  line("version check", r.accepted ? "accepted"
                                   : "refused (a version byte or the scrambling flag above 1, "
                                     "or byte 50 not 0)");
  // This sum includes the trailer's 64 bytes. For a consistent sealed file, it is where the
  // trailer in front of the signature ends, not the file size.
  const uint64_t sum = uint64_t{r.body_offset} + r.body_length + kTrailerSize;
  std::string sums = std::to_string(r.body_offset) + " + " + std::to_string(r.body_length) +
                     " + 64 = " + std::to_string(sum);
  if (s.sealed && r.consistent) {
    sums += ", the end of the trailer in front of the signature";
  } else if (!r.consistent) {
    sums += ", not " + std::to_string(r.file_size);
  }
  line("consistent", yes_no(r.consistent) + " (" + sums + ")");
  return out;
}

}  // namespace mlx::kit
