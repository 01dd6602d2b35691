// inspect's text report over arbitrary text and files. The first byte picks
// what the rest is:
//   0: texts that the report takes from a file (path, version table, version
//      strings, execution level): each escaped text is valid UTF-8 with no
//      control character, reads back to its bytes, and the report has each
//      of its own lines once, whatever the texts hold;
//   1: a file, read as inspect reads it with the 32-bit template (signing
//      facts included): the report of any file has no control character
//      but its line ends and one "consistent: " line.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mlxkit/signature/pe_security.h"
#include "mlxkit/command/program_report.h"
#include "mlxkit/signature/signing_facts.h"
#include "packaging/format.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/template32.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using Bytes = std::vector<uint8_t>;

using mlx::fuzz::Template32;

// Decodes UTF-8 strictly (no overlong forms, surrogates or values above
// U+10FFFF); false when `text` is not UTF-8 or holds a character that could
// end a line or drive a terminal (C0, DEL, C1, U+2028, U+2029). `newline`
// lets '\n' through.
bool IsPlainUtf8(std::string_view text, bool newline) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    const size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = c << 6 | (t & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    if (control && !(newline && c == '\n')) return false;
    i += n;
  }
  return true;
}

// The bytes behind an escaped text: \n, \r, \t, \\ and \xHH.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    FUZZ_CHECK(i + 1 < text.size());
    const char kind = text[++i];
    if (kind == 'x') {
      FUZZ_CHECK(i + 2 < text.size());
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      FUZZ_CHECK(kind == 'n' || kind == 'r' || kind == 't' || kind == '\\');
      out += kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind == 't' ? '\t' : '\\';
    }
  }
  return out;
}

size_t LinesStartingWith(const std::string& report, const std::string& start) {
  size_t count = report.compare(0, start.size(), start) == 0 ? 1 : 0;
  for (size_t at = report.find("\n" + start); at != std::string::npos;
       at = report.find("\n" + start, at + 1))
    ++count;
  return count;
}

void CheckReport(const std::string& report) {
  FUZZ_CHECK(IsPlainUtf8(report, true));
  for (const char* name : {"file: ", "size: ", "template: ", "signed: ", "consistent: "})
    FUZZ_CHECK(LinesStartingWith(report, name) == 1);
}

std::u16string Utf16(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                 static_cast<uint8_t>(bytes[i + 1]) << 8);
  return out;
}

void CheckTexts(mlx::fuzz::FuzzInput& in) {
  std::vector<std::string> pieces;
  const std::string path = mlx::fuzz::SplitAtZeros(in.Rest(), pieces);
  for (const auto& text : pieces) {
    const std::string escaped = mlx::kit::ReportText(text);
    FUZZ_CHECK(IsPlainUtf8(escaped, false));
    FUZZ_CHECK(Unescape(escaped) == text);
  }
  mlx::kit::InspectReport r;
  r.has_resources = true;
  r.resources.has_version = true;
  r.resources.has_manifest = true;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i == 0) {
      r.resources.execution_level = pieces[i];
    } else if (i == 1) {
      r.resources.version.table = Utf16(pieces[i]);
    } else if (i + 1 < pieces.size()) {
      r.resources.version.strings.emplace_back(Utf16(pieces[i]), Utf16(pieces[i + 1]));
      ++i;
    }
  }
  CheckReport(mlx::kit::FormatReport(path.c_str(), r));
}

void CheckFile(const std::string& file) {
  const auto* data = reinterpret_cast<const uint8_t*>(file.data());
  const std::span<const uint8_t> bytes(data, file.size());
  const uint8_t* last = file.size() >= mlx::kTrailerSize ? data + file.size() - mlx::kTrailerSize
                                                         : nullptr;
  // The bytes in front of the certificate table the security directory names.
  std::span<const uint8_t> before_table;
  if (const auto pe = mlx::kit::ReadPeSecurity(bytes);
      pe && pe->table_offset <= file.size()) {
    const size_t start = pe->table_offset >= mlx::kit::kBeforeTableSize
                             ? pe->table_offset - mlx::kit::kBeforeTableSize
                             : 0;
    before_table = bytes.subspan(start, pe->table_offset - start);
  }
  const mlx::kit::SigningFacts facts =
      mlx::kit::ReadSigningFacts(file.size(), bytes, before_table, last);
  const Bytes& t = Template32();
  const mlx::kit::LauncherTemplate templates[] = {{5010, "mlxstb32.exe", t.data(), t.size()}};
  const mlx::kit::InspectReport r =
      mlx::kit::InspectProgram(file.size(), bytes, last, templates, facts);
  CheckReport(mlx::kit::FormatReport("f", r));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mlx::fuzz::FuzzInput in(data, size);
  switch (in.Byte() % 2) {
    case 0:
      CheckTexts(in);
      break;
    default:
      CheckFile(in.Rest());
  }
  return 0;
}
