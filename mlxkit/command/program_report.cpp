// Trailer fields, template at the head, consistency of a compiled program,
// and the resources of its head; as lines or as JSON.
#include "mlxkit/command/program_report.h"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "packaging/resources/utf16_text.h"

namespace mlx::kit {
namespace {

std::string VersionText(const res::VersionNumber& v) {
  return std::to_string(v.part[0]) + "." + std::to_string(v.part[1]) + "." +
         std::to_string(v.part[2]) + "." + std::to_string(v.part[3]);
}

// Four upper-case hex digits with leading zeros, e.g. 0x411 gives "0411"; a 16-bit value never
// needs more than the four digits and the closing zero.
std::string Hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// There are three outcomes: no manifest at all, a manifest without a level, or the level as read.
// The pointer returned in the last case lives only as long as `r`.
const char* ExecutionLevelText(const res::ResourceReport& r) {
  if (!r.has_manifest) return "none";
  return r.execution_level.empty() ? "no execution level" : r.execution_level.c_str();
}

// A zero length from DecodeUtf8 marks a byte that starts no valid sequence, and one such byte
// makes the whole text fail. An empty text passes.
bool IsUtf8(std::string_view text) {
  char32_t code = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = res::DecodeUtf8(text.substr(at), code);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// Characters that could end a line or drive a terminal.
bool IsControl(char32_t code) {
  // This covers C0 controls (tab included), DEL, C1 controls, and U+2028 and U+2029.
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

// Two lower-case hex digits, high half first: 0x9B gives "9b".
void AppendHex(uint8_t byte, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xF];
}

// Newline, carriage return and tab get their short escapes. Every other byte becomes \x and two
// hex digits, e.g. ESC (0x1B) gives "\x1b".
void AppendEscaped(uint8_t byte, std::string& out) {
  switch (byte) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      AppendHex(byte, out);
  }
}

}  // namespace

// The text is walked one UTF-8 character at a time, and only backslashes and control characters
// change. With kDoubled a real backslash is written as two, so an escape such as "\x1b" in the
// output cannot be confused with a path that holds those four characters.
std::string ReportText(std::string_view text, Backslashes backslashes) {
  std::string out;
  out.reserve(text.size());
  char32_t code = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t length = res::DecodeUtf8(text.substr(at), code);
    // A byte that starts no valid sequence is escaped alone, and the walk resumes at the very next
    // byte, so a following valid character is still copied.
    if (length == 0) {
      AppendEscaped(static_cast<uint8_t>(text[at]), out);
      ++at;
      continue;
    }
    if (code == '\\') {
      out += backslashes == Backslashes::kDoubled ? "\\\\" : "\\";
    } else if (IsControl(code)) {
      // A control character is escaped byte by byte, so U+0085 (C2 85) becomes "\xc2\x85".
      for (size_t i = 0; i < length; ++i) AppendEscaped(static_cast<uint8_t>(text[at + i]), out);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

namespace {

// The template's bytes head the file; in a signed file, apart from the
// checksum and the security directory entry, which signing fills in.
bool HeadIsTemplate(std::span<const uint8_t> head, const LauncherTemplate& t,
                    const SigningFacts& signing) {
  // A template without bytes, or one longer than the head that was read, never matches.
  if (t.bytes == nullptr || t.size > head.size()) return false;
  if (!signing.is_signed) return std::memcmp(head.data(), t.bytes, t.size) == 0;
  // In a signed file the comparison runs in three stretches around the 4-byte checksum and the
  // 8-byte directory entry. The checksum must lie before the entry and both must lie inside the
  // template, or there is no match. E.g. offsets 100 and 200 compare [0,100), [104,200) and
  // [208,size).
  const size_t skipped[][2] = {{signing.pe.checksum_offset, 4}, {signing.pe.directory_offset, 8}};
  size_t at = 0;
  for (const auto& [offset, size] : skipped) {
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
  // With `last` null, every trailer field keeps its default and consistent stays as initialised.
  if (last != nullptr && HasTrailerMagic(last)) {
    r.has_trailer = true;
    r.body_offset = TrailerBodyOffset(last);
    r.body_length = TrailerBodyLength(last);
    r.is_protected = TrailerHasPassword(last);
    r.is_scrambled = TrailerIsScrambled(last);
    r.accepted = CheckTrailer(last) == TrailerCheck::kAccepted;
    // The sum is taken in 64 bits, so an offset and length near 4 GiB cannot wrap. Unsealed, the
    // body and trailer must end exactly at the file's end: 40960 + 1000 + 64 = 42024 for a
    // 42024-byte file. Sealed, the body must end where the trailer in front of the signature
    // starts.
    const uint64_t body_end = uint64_t{r.body_offset} + r.body_length;
    r.consistent = signing.sealed ? body_end == signing.trailer_offset
                                  : body_end + kTrailerSize == file_size;
  }
  // The launcher part: up to the body, where the trailer at the end says it
  // starts, or, in a signed program not sealed yet, the one in front of the
  // signature.
  const bool knows_body = r.has_trailer || signing.has_front_trailer;
  // Without a trailer at the end, the offset comes from the front trailer in `signing`. When
  // neither trailer is known, knows_body is false and this value is never used.
  const uint32_t launcher_end =
      r.has_trailer ? r.body_offset : TrailerBodyOffset(signing.trailer);
  // An end beyond the bytes read falls back to the whole head rather than cutting past it.
  const std::span<const uint8_t> program =
      knows_body && launcher_end <= head.size() ? head.first(launcher_end) : head;
  // The first template that matches exactly (signing fields aside) wins, so the order of
  // `templates` decides between two that both match.
  for (const auto& t : templates) {
    if (HeadIsTemplate(head, t, signing)) {
      r.head_template = &t;
      break;
    }
  }
  // A template given resources of its own by compile, and then perhaps
  // signed: signing fills in the checksum (skipped anyway) and the security
  // directory entry.
  std::vector<res::ByteRange> signing_fields;
  if (signing.is_signed) signing_fields.push_back({signing.pe.directory_offset, 8});
  // This loop tries only when no exact match was found, and a hit stops further matches through
  // the head_template test. launcher_size is set only on this path.
  for (const auto& t : templates) {
    if (r.head_template == nullptr && t.bytes != nullptr && knows_body &&
        res::SameApartFromResources(std::span(t.bytes, t.size), program, signing_fields)) {
      r.head_template = &t;
      r.own_resources = true;
      r.launcher_size = launcher_end;
    }
  }
  // Resources are read from `program`: the launcher part when the body's start is known, else the
  // whole head.
  r.has_resources = res::ReadProgramResources(program, r.resources);
  return r;
}

// Every line passes both name and value through ReportText, so a path or version string holding a
// newline or escape byte still makes one line of the report.
std::string FormatReport(const char* path, const InspectReport& r) {
  const auto yes_no = [](bool b) { return std::string(b ? "yes" : "no"); };
  std::string out;
  // The one place where text reaches the report.
  const auto line = [&out](std::string_view name, std::string_view value) {
    out += ReportText(name);
    out += ": ";
    out += ReportText(value);
    out += '\n';
  };
  line("file", path);
  line("size", std::to_string(r.file_size) + " bytes");
  // The launcher size is printed only with own_resources, the only case in which InspectProgram
  // sets it.
  if (r.head_template != nullptr) {
    line("template", std::to_string(r.head_template->id) + " (" + r.head_template->file + ", " +
                         std::to_string(r.head_template->size) + " bytes)" +
                         (r.own_resources ? ", with resources of its own: " +
                                                std::to_string(r.launcher_size) + " bytes"
                                          : ""));
  } else {
    line("template", "none of the built templates");
  }
  const SigningFacts& s = r.signing;
  // Damage is only reported for a file that is not taken as signed.
  if (s.is_signed) {
    line("signed", "yes (certificate table at " + std::to_string(s.pe.table_offset) + ", " +
                       std::to_string(s.pe.table_size) + " bytes)");
    line("body signed", s.body_signed ? "yes" : "no (no script body found in the signed bytes)");
    line("sealed", s.sealed ? "yes"
                            : "no (the last 64 bytes are not the trailer in front of the "
                              "signature; run mlxkit seal)");
  } else if (s.damage != SignatureDamage::kNone) {
    line("signed", std::string("damaged (") + DescribeSignatureDamage(s.damage) + ")");
  } else {
    line("signed", "no");
  }
  // Resource lines appear only when the resources could be read. Without a fixed part, only the
  // string table and its strings are listed, each string indented by two spaces.
  if (r.has_resources) {
    const res::ResourceReport& res = r.resources;
    std::string icons;
    for (const auto& icon : res.icons) {
      icons += (icons.empty() ? "" : ", ") + std::to_string(icon.width) + "x" +
               std::to_string(icon.height) + " " + std::to_string(icon.bit_count) + "-bit";
    }
    line("icons", icons.empty() ? "none" : icons);
    if (!res.has_version) {
      line("version resource", "none");
    } else {
      if (res.version.has_fixed_info) {
        line("file version", VersionText(res.version.file_version));
        line("product version", VersionText(res.version.product_version));
      }
      line("version strings", res.version.table.empty() ? "none" : res::Utf16ToUtf8(res.version.table));
      for (const auto& [name, value] : res.version.strings)
        line("  " + res::Utf16ToUtf8(name), res::Utf16ToUtf8(value));
    }
    line("manifest", ExecutionLevelText(res));
  }
  // Without a trailer the report ends here, so no body figures are printed.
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
  // The sum is offset + length + 64. Unsealed and consistent, it equals the file size and nothing
  // is added. Sealed and consistent, it is the end of the front trailer. Otherwise the file size
  // it misses is added after "not".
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

// The facts are the same as in FormatReport but come as one JSON object. Keys that need a trailer
// are null without one rather than left out, so they appear in every report.
std::string FormatReportJson(const char* path, const InspectReport& r) {
  using nlohmann::json;
  json out;
  out["file"] = path;
  // A path that is not UTF-8 also gets its bytes in hex (0xFF gives "ff"). The "file" string has
  // its bad bytes replaced on dump and could not be mapped back.
  if (!IsUtf8(path)) {
    std::string hex;
    for (const char c : std::string_view(path)) AppendHex(static_cast<uint8_t>(c), hex);
    out["file_hex"] = hex;
  }
  out["size"] = r.file_size;
  if (r.head_template != nullptr) {
    out["template"] = {{"id", r.head_template->id},
                       {"file", r.head_template->file},
                       {"size", r.head_template->size},
                       {"own_resources", r.own_resources}};
  } else {
    out["template"] = nullptr;
  }
  out["trailer"] = r.has_trailer;
  const auto when_trailer = [&r](auto value) { return r.has_trailer ? json(value) : json(nullptr); };
  out["body_offset"] = when_trailer(r.body_offset);
  out["body_length"] = when_trailer(r.body_length);
  out["protected"] = when_trailer(r.is_protected);
  out["scrambled"] = when_trailer(r.is_scrambled);
  out["version_check"] = when_trailer(r.accepted ? "accepted" : "refused");
  out["consistent"] = r.consistent;
  const SigningFacts& s = r.signing;
  // Damage is checked first, so a damaged signature gives its table position and the fault without
  // body_signed or sealed.
  if (s.damage != SignatureDamage::kNone) {
    out["signature"] = {{"table_offset", s.pe.table_offset},
                        {"table_size", s.pe.table_size},
                        {"damaged", DescribeSignatureDamage(s.damage)}};
  } else if (!s.is_signed) {
    out["signature"] = nullptr;
  } else {
    out["signature"] = {{"table_offset", s.pe.table_offset},
                        {"table_size", s.pe.table_size},
                        {"body_signed", s.body_signed},
                        {"sealed", s.sealed}};
  }
  if (!r.has_resources) {
    out["resources"] = nullptr;
  } else {
    const res::ResourceReport& res = r.resources;
    json icons = json::array();
    for (const auto& icon : res.icons)
      icons.push_back({{"width", icon.width}, {"height", icon.height}, {"bits", icon.bit_count}});
    json version = nullptr;
    if (res.has_version) {
      json strings = json::object();
      for (const auto& [name, value] : res.version.strings)
        strings[res::Utf16ToUtf8(name)] = res::Utf16ToUtf8(value);
      json translations = json::array();
      for (const auto& [language, code_page] : res.version.translations)
        translations.push_back({{"language", "0x" + Hex4(language)}, {"code_page", code_page}});
      const bool fixed = res.version.has_fixed_info;
      // Without the fixed part, both version numbers are JSON null, while the table string is
      // given even when empty.
      version = {{"file_version", fixed ? json(VersionText(res.version.file_version)) : json()},
                 {"product_version",
                  fixed ? json(VersionText(res.version.product_version)) : json()},
                 {"table", res::Utf16ToUtf8(res.version.table)},
                 {"strings", strings},
                 {"translations", translations}};
    }
    out["resources"] = {
        {"icons", icons},
        {"version", version},
        {"manifest", res.has_manifest},
        {"execution_level", res.execution_level.empty() ? json() : json(res.execution_level)}};
  }
  // The output uses two-space indentation and keeps non-ASCII as UTF-8. Invalid UTF-8 is replaced
  // with U+FFFD instead of throwing, and the final newline ends the output as a line.
  return out.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace mlx::kit
