// The version resource (VS_VERSIONINFO): version numbers "A.B.C.D", building
// one with its fixed info, one string table and its translation, and
// reading one back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mlx::res {

inline constexpr uint16_t kCodePageUtf16 = 1200;
inline constexpr size_t kVersionTextMax = 256;  // UTF-16 units of one string value

struct VersionNumber {
  uint16_t part[4] = {0, 0, 0, 0};
  uint32_t Ms() const { return uint32_t{part[0]} << 16 | part[1]; }
  uint32_t Ls() const { return uint32_t{part[2]} << 16 | part[3]; }
};

// "1.2.3.4": exactly four decimal numbers, each at most 65535, separated by
// dots; nothing else.
//   "1.08.0.0" -> 1, 8, 0, 0     "1.2.3" -> false     "1.2.3.65536" -> false
bool ParseVersionNumber(std::string_view text, VersionNumber& out);

struct VersionResource {
  VersionNumber file_version;
  VersionNumber product_version;
  uint16_t language = 0x0411;
  uint16_t code_page = kCodePageUtf16;
  std::vector<std::pair<std::u16string, std::u16string>> strings;  // name, value, in order
};

// The resource bytes: VS_VERSIONINFO with VS_FIXEDFILEINFO (Windows NT,
// application, no flags, no date), a StringFileInfo with one table
// "LLLLCCCC" holding `strings`, and a VarFileInfo translation of the
// language and code page.
std::vector<uint8_t> BuildVersionResource(const VersionResource& version);

// What a version resource holds, as far as `mlxkit inspect` shows it.
struct VersionReport {
  bool has_fixed_info = false;
  VersionNumber file_version;
  VersionNumber product_version;
  std::u16string table;  // the first string table's key, e.g. u"041103A4"
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  std::vector<std::pair<uint16_t, uint16_t>> translations;  // language, code page
};

// Reads a VS_VERSIONINFO, every length checked; false when its root block
// is cut short or is not one.
bool ReadVersionResource(std::span<const uint8_t> data, VersionReport& out);

}  // namespace mlx::res
