// VS_VERSIONINFO: building and reading.
//
// Every block: wLength (2, the block with its children, without padding
// behind it), wValueLength (2), wType (2: 0 binary, 1 text), a
// zero-terminated UTF-16 key, padding to 4, the value, padding to 4, the
// children.
#include "packaging/resources/version_info.h"

#include <cstdio>

#include "packaging/resources/byte_io.h"

namespace mlx::res {
namespace {

// Thirteen DWORDs, matching the thirteen AppendLe32 calls after the root header in
// BuildVersionResource.
constexpr size_t kFixedInfoSize = 52;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;
// VS_FIXEDFILEINFO fields by offset.
constexpr size_t kFixedSignatureAt = 0;
constexpr size_t kFileVersionMs = 8;
constexpr size_t kFileVersionLs = 12;
constexpr size_t kProductVersionMs = 16;
constexpr size_t kProductVersionLs = 20;

constexpr uint32_t kStructureVersion = 0x00010000;
constexpr uint32_t kFlagsMask = 0x3F;
constexpr uint32_t kOsNtWindows32 = 0x00040004;
constexpr uint32_t kTypeApplication = 1;

// A block under construction; Close() fills in its length.
class Block {
 public:
  // Writes wLength as 0 for now and remembers where the block starts. The key is padded to 4 so
  // the value begins aligned. Blocks must be closed innermost first, so each length covers its
  // children.
  Block(std::vector<uint8_t>& out, std::u16string_view key, uint16_t value_length, uint16_t type)
      : out_(out), start_(out.size()) {
    AppendLe16(out, 0);
    AppendLe16(out, value_length);
    AppendLe16(out, type);
    AppendText(out, key);
    PadTo(out, 4);
  }
  void Close() {
    // Measured when Close() is called, so it takes in everything appended since construction,
    // children and their leading padding included, but not padding added later.
    const size_t length = out_.size() - start_;
    out_[start_] = static_cast<uint8_t>(length);
    out_[start_ + 1] = static_cast<uint8_t>(length >> 8);
  }

  static void AppendText(std::vector<uint8_t>& out, std::u16string_view text) {
    for (const char16_t c : text) AppendLe16(out, c);
    AppendLe16(out, 0);
  }

 private:
  std::vector<uint8_t>& out_;
  size_t start_;
};

// Language and code page as eight upper-case hex digits, e.g. 0x0411 and 1200 give "041104B0". The
// ninth byte holds snprintf's terminator, and each ASCII char widens to one UTF-16 unit.
std::u16string TableKey(uint16_t language, uint16_t code_page) {
  char text[9];
  std::snprintf(text, sizeof text, "%04X%04X", language, code_page);
  return std::u16string(text, text + 8);
}

// One parsed block header.
struct BlockView {
  size_t start = 0;
  size_t end = 0;  // start + wLength
  uint16_t value_length = 0;
  uint16_t type = 0;
  std::u16string key;
  size_t value = 0;  // offset of the value, after the key's padding
};

bool ReadBlock(ByteReader& r, size_t at, size_t limit, BlockView& b) {
  b = BlockView{};
  b.start = at;
  const uint16_t length = r.Le16(at);
  b.value_length = r.Le16(at + 2);
  b.type = r.Le16(at + 4);
  // Refuses a header that fails to read, a length shorter than the header itself, or a block
  // reaching past `limit`.
  if (r.failed() || length < 6 || at + length > limit) return false;
  b.end = at + length;
  size_t p = at + 6;
  for (;;) {
    // The key's terminator must lie inside the block, otherwise the block is refused.
    if (p + 2 > b.end) return false;
    const uint16_t c = r.Le16(p);
    p += 2;
    if (c == 0) break;
    b.key.push_back(static_cast<char16_t>(c));
  }
  // For "VS_VERSION_INFO" at offset 0, the key with its terminator ends at 38, so the value starts
  // at 40.
  b.value = AlignUp(p, 4);
  return !r.failed();
}

// Zero-terminated UTF-16 text in [at, end).
std::u16string ReadText(ByteReader& r, size_t at, size_t end) {
  std::u16string text;
  // Stops at the terminator or at `end`, so a value without a terminator is still read.
  for (size_t p = at; p + 2 <= end; p += 2) {
    const uint16_t c = r.Le16(p);
    if (c == 0) break;
    text.push_back(static_cast<char16_t>(c));
  }
  return text;
}

// Calls visit(child) for each child block of `parent`, starting at `first`.
template <typename Visit>
void ForEachChild(ByteReader& r, const BlockView& parent, size_t first, Visit visit) {
  // Each child must start aligned with room for its 6-byte header. The walk stops quietly at the
  // first child that does not read.
  for (size_t at = AlignUp(first, 4); at + 6 <= parent.end;) {
    BlockView child;
    if (!ReadBlock(r, at, parent.end, child)) return;
    visit(child);
    at = AlignUp(child.end, 4);
  }
}

}  // namespace

bool ParseVersionNumber(std::string_view text, VersionNumber& out) {
  size_t part = 0;
  uint32_t value = 0;
  size_t digits = 0;
  // The end of the text counts as a final '.', so the fourth number is stored too. "digits > 0"
  // refuses empty parts such as "1..2.3", and "part < 4" refuses a fifth.
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<uint32_t>(c - '0');
      // Checked after every digit, so the value never goes past 655359 and cannot overflow.
      if (value > 65535) return false;
      ++digits;
    } else if (c == '.' && digits > 0 && part < 4) {
      out.part[part++] = static_cast<uint16_t>(value);
      value = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  return part == 4;
}

std::vector<uint8_t> BuildVersionResource(const VersionResource& v) {
  std::vector<uint8_t> out;
  // For this binary value, wValueLength counts bytes: the 52 of VS_FIXEDFILEINFO.
  Block root(out, u"VS_VERSION_INFO", kFixedInfoSize, 0);
  AppendLe32(out, kFixedSignature);
  AppendLe32(out, kStructureVersion);
  AppendLe32(out, v.file_version.Ms());
  AppendLe32(out, v.file_version.Ls());
  AppendLe32(out, v.product_version.Ms());
  AppendLe32(out, v.product_version.Ls());
  AppendLe32(out, kFlagsMask);
  AppendLe32(out, 0);  // flags
  AppendLe32(out, kOsNtWindows32);
  AppendLe32(out, kTypeApplication);
  AppendLe32(out, 0);  // subtype
  AppendLe32(out, 0);  // date, most significant
  AppendLe32(out, 0);  // date, least significant
  PadTo(out, 4);

  Block string_info(out, u"StringFileInfo", 0, 1);
  Block table(out, TableKey(v.language, v.code_page), 0, 1);
  for (const auto& [name, value] : v.strings) {
    // Padding comes before each string, inside the table, so it counts toward the table's length.
    PadTo(out, 4);
    // For text values, wValueLength counts UTF-16 units including the terminator, e.g. "1.0" gives
    // 4.
    Block string(out, name, static_cast<uint16_t>(value.size() + 1), 1);
    Block::AppendText(out, value);
    string.Close();
  }
  table.Close();
  string_info.Close();

  // VarFileInfo has to start aligned; this padding counts only toward the root.
  PadTo(out, 4);
  Block var_info(out, u"VarFileInfo", 0, 1);
  Block translation(out, u"Translation", 4, 0);
  AppendLe16(out, v.language);
  AppendLe16(out, v.code_page);
  translation.Close();
  var_info.Close();
  root.Close();
  return out;
}

bool ReadVersionResource(std::span<const uint8_t> data, VersionReport& out) {
  // Reset first, so nothing from an earlier report remains after a partial read.
  out = VersionReport{};
  ByteReader r(data);
  BlockView root;
  if (!ReadBlock(r, 0, data.size(), root) || root.key != u"VS_VERSION_INFO") return false;
  size_t children = root.value;
  // The fixed info is taken only when wValueLength covers 52 bytes that lie within both the data
  // and the block and the signature matches; otherwise the version numbers stay 0.
  if (root.value_length >= kFixedInfoSize && r.Fits(root.value, kFixedInfoSize) &&
      root.value + kFixedInfoSize <= root.end &&
      r.Le32(root.value + kFixedSignatureAt) == kFixedSignature) {
    out.has_fixed_info = true;
    const auto number = [&](size_t ms_at, size_t ls_at) {
      VersionNumber n;
      const uint32_t ms = r.Le32(root.value + ms_at);
      const uint32_t ls = r.Le32(root.value + ls_at);
      n.part[0] = static_cast<uint16_t>(ms >> 16);
      n.part[1] = static_cast<uint16_t>(ms);
      n.part[2] = static_cast<uint16_t>(ls >> 16);
      n.part[3] = static_cast<uint16_t>(ls);
      return n;
    };
    out.file_version = number(kFileVersionMs, kFileVersionLs);
    out.product_version = number(kProductVersionMs, kProductVersionLs);
  }
  // Children follow the value when wValueLength fits inside the block. Otherwise the search starts
  // right at the value, with ForEachChild aligning it.
  if (root.value_length <= root.end - root.value) children = root.value + root.value_length;
  ForEachChild(r, root, children, [&](const BlockView& info) {
    if (info.key == u"StringFileInfo") {
      bool first = true;
      // Only the first string table is reported; any later ones are skipped.
      ForEachChild(r, info, info.value, [&](const BlockView& table) {
        if (!first) return;
        first = false;
        out.table = table.key;
        ForEachChild(r, table, table.value, [&](const BlockView& string) {
          out.strings.emplace_back(string.key, ReadText(r, string.value, string.end));
        });
      });
    } else if (info.key == u"VarFileInfo") {
      ForEachChild(r, info, info.value, [&](const BlockView& var) {
        if (var.key != u"Translation") return;
        for (size_t p = var.value; p + 4 <= var.end; p += 4)
          out.translations.emplace_back(r.Le16(p), r.Le16(p + 2));
      });
    }
  });
  // Succeeds once the root reads; malformed children only shorten the report.
  return true;
}

}  // namespace mlx::res
