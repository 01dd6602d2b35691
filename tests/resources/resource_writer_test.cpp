// The resource writer against the built 32-bit launcher template: what it
// wrote reads back, every byte outside the resource section and the fixed
// header fields stays, and refused input leaves no output.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "icon_fixtures.h"
#include "packaging/resources/icon_file.h"
#include "packaging/resources/manifest.h"
#include "packaging/resources/pe_image.h"
#include "packaging/resources/resource_report.h"
#include "packaging/resources/resource_tree.h"
#include "packaging/resources/resource_writer.h"
#include "packaging/resources/utf16_text.h"
#include "packaging/resources/version_info.h"

namespace {

using mlx::res::Branding;
using mlx::res::ResourceEntry;
using mlx::res::ResourceName;
using mlx::res_test::Bitmap;
using mlx::res_test::Bytes;
using mlx::res_test::IcoFile;
using mlx::res_test::Png;

// Reads a little-endian word with no bounds check, so the caller must keep at + 3 inside the
// buffer.
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// The header fields the writer may change, found here by hand: the last
// section's virtual and raw size, SizeOfInitializedData, SizeOfImage,
// CheckSum and the resource directory's size.
struct HeaderFields {
  // The file offset of the last section header.
  size_t last_section = 0;  // its header
  // That section's PointerToRawData.
  uint32_t raw_offset = 0;  // its data
  // Each field is 4 bytes long, so all four of its offsets are stored.
  std::set<size_t> changeable;  // offsets of every byte of those fields
};

// e_lfanew at 0x3C gives the PE signature. The optional header follows the 4-byte signature and
// the 20-byte COFF header. NumberOfSections is at pe+6 and SizeOfOptionalHeader at pe+20, and the
// section headers follow the optional header at 40 bytes each. The resource section is taken to be
// the last one.
HeaderFields FindHeaderFields(const Bytes& program) {
  HeaderFields f;
  const size_t pe = Le32(program, 0x3C);
  const size_t optional = pe + 24;
  const size_t sections = Le16(program, pe + 6);
  f.last_section = optional + Le16(program, pe + 20) + 40 * (sections - 1);
  f.raw_offset = Le32(program, f.last_section + 20);
  // Section header +8 is VirtualSize and +16 is SizeOfRawData. In the optional header, +8 is
  // SizeOfInitializedData, +56 SizeOfImage and +64 CheckSum. The data directories start at +96
  // with 8 bytes each, so the resource directory's size is at 96 + 16 + 4 = 116.
  for (const size_t field : {f.last_section + 8, f.last_section + 16, optional + 8, optional + 56,
                             optional + 64, optional + 96 + 8 * 2 + 4}) {
    for (size_t i = 0; i < 4; ++i) f.changeable.insert(field + i);
  }
  return f;
}

// Parse failures are only recorded, so the caller may get an empty list back.
std::vector<ResourceEntry> Resources(const Bytes& program) {
  mlx::res::PeResources pe;
  std::string error;
  std::vector<ResourceEntry> entries;
  EXPECT_TRUE(mlx::res::FindPeResources(program, pe, error)) << error;
  EXPECT_TRUE(mlx::res::ReadResourceTree(mlx::res::ResourceSectionBytes(program, pe),
                                         pe.section_rva, entries, error))
      << error;
  return entries;
}

// Returns the first entry whose type id and name match; the language is not compared.
const ResourceEntry* Find(const std::vector<ResourceEntry>& entries, uint16_t type,
                          const ResourceName& name) {
  for (const auto& e : entries)
    if (e.type == ResourceName::Id(type) && e.name == name) return &e;
  return nullptr;
}

size_t CountType(const std::vector<ResourceEntry>& entries, uint16_t type) {
  return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const auto& e) {
    return e.type == ResourceName::Id(type);
  }));
}

std::string Utf8(const std::u16string& text) { return mlx::res::Utf16ToUtf8(text); }

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// highestAvailable tells this manifest apart from the default one and from the compiler's
// asInvoker manifest.
const std::string kManifest =
    "<?xml version=\"1.0\"?><assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" "
    "manifestVersion=\"1.0\"><trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security>"
    "<requestedPrivileges><requestedExecutionLevel level=\"highestAvailable\"/>"
    "</requestedPrivileges></security></trustInfo></assembly>";

Branding FullBranding() {
  Branding b;
  b.icon_file = IcoFile({Bitmap(48, 48, 32), Bitmap(32, 32, 8), Bitmap(16, 16, 4), Png(256, 256)});
  b.file_version = "2.5.0.17";
  b.product_version = "2.05.0.0";
  b.product_name = "ツール Pro";
  b.company = "Example Works";
  b.description = "表示 tool";
  b.copyright = "© 2026 Example Works";
  b.original_filename = "tool.exe";
  b.manifest = ToBytes(kManifest);
  return b;
}

class ResourceWriter : public ::testing::Test {
 protected:
  // ASSERT in SetUp ends each test early when the template is missing or too small to be a
  // program.
  void SetUp() override {
    template_ = mlx::res_test::ReadFileBytes(MLX_TEMPLATE32);
    ASSERT_GT(template_.size(), 1024u) << "no template at " << MLX_TEMPLATE32;
  }

  // On failure the EXPECT is recorded and an empty vector comes back, which the callers check
  // before reading.
  Bytes Write(const Branding& branding) {
    Bytes out;
    std::string error;
    EXPECT_TRUE(mlx::res::WriteResources(template_, branding, out, error)) << error;
    return out;
  }

  Bytes template_;
};

TEST_F(ResourceWriter, ChecksumOfTheTemplateIsTheLinkers) {
  // CheckSum sits 64 bytes into the optional header. The template's stored value is the one its
  // linker wrote, so a match shows that PeFileChecksum computes the same sum.
  const size_t field = Le32(template_, 0x3C) + 24 + 64;
  EXPECT_EQ(mlx::res::PeFileChecksum(template_, field), Le32(template_, field));
}

// The shared PE header reader, through FindPeResources: each header fault of
// the real template gives its own message.
TEST_F(ResourceWriter, RefusesBrokenPeHeaders) {
  const size_t pe = Le32(template_, 0x3C);
  const size_t optional = pe + 24;
  const auto set16 = [](Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // Each edit breaks one header field of a fresh copy of the template. b[0x3F] = 0x7F sets the top
  // byte of e_lfanew far past the end. optional+92 is NumberOfRvaAndSizes, and 2 leaves out the
  // resource directory. A SizeOfOptionalHeader of 96 leaves no room for the directories.
  // optional+36 is FileAlignment.
  const struct {
    const char* what;
    std::function<void(Bytes&)> edit;
    const char* message;
  } rows[] = {
      {"no MZ", [](Bytes& b) { b[1] = 'X'; }, "not a Windows program (no \"MZ\")"},
      {"cut before the PE offset", [](Bytes& b) { b.resize(0x3E); }, "not a PE program"},
      {"PE offset beyond the file", [](Bytes& b) { b[0x3F] = 0x7F; }, "not a PE program"},
      {"no PE signature", [&](Bytes& b) { b[pe + 1] = 'X'; }, "not a PE program"},
      {"cut inside the COFF header", [&](Bytes& b) { b.resize(pe + 20); }, "not a PE program"},
      {"a PE32+ header", [&](Bytes& b) { set16(b, optional, 0x20B); }, "not a 32-bit PE program"},
      {"an unknown optional header", [&](Bytes& b) { set16(b, optional, 0x107); },
       "not a 32-bit PE program"},
      {"cut before NumberOfRvaAndSizes", [&](Bytes& b) { b.resize(optional + 90); },
       "the PE optional header is cut short"},
      {"two data directories only", [&](Bytes& b) { set16(b, optional + 92, 2); },
       "the PE optional header is cut short"},
      {"SizeOfOptionalHeader too small for the directories", [&](Bytes& b) { set16(b, pe + 20, 96); },
       "the PE optional header is cut short"},
      {"FileAlignment not a power of two", [&](Bytes& b) { set16(b, optional + 36, 0x300); },
       "the PE alignments are not usable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes program = template_;
    row.edit(program);
    mlx::res::PeResources found;
    std::string error;
    EXPECT_FALSE(mlx::res::FindPeResources(program, found, error));
    // rfind(message, 0) == 0 means the error starts with the expected text.
    EXPECT_EQ(error.rfind(row.message, 0), 0u) << "expected \"" << row.message << "\", got \"" << error << "\"";
  }
}

// The PE checksum against the known answers of pe_checksum_known_answers.py
// (its definition in Python, independent of this code): odd and even
// lengths, the field anywhere, also partly or wholly past the end. The
// whole-file sum skips the field; the incremental one, given the file with
// the field as zeros in pieces of uneven sizes (odd ones split a word), gives
// the same.
TEST(PeChecksumKnownAnswers, WholeFileAndInPieces) {
  // The rows cover an empty file, odd lengths, and a field at the start, wholly inside, partly
  // past the end (1001 bytes, field at 998 or 1000) and wholly past it (field at 5000).
  const struct {
    size_t length;
    size_t field;
    uint32_t checksum;
  } rows[] = {
      {0, 0, 0x00000000},
      {1, 4, 0x000000DD},
      {2, 4, 0x000004DE},
      {3, 1, 0x000000DF},
      {5, 2, 0x000004E1},
      {7, 8, 0x00005C85},
      {1001, 0, 0x0000EC99},
      {1001, 3, 0x0000449E},
      {1001, 998, 0x00010252},
      {1001, 1000, 0x00009AE8},
      {1001, 5000, 0x00009BDB},
      {1024, 216, 0x0000F802},
      {65535, 65533, 0x0001D862},
      {65536, 1, 0x00017713},
      {200003, 128, 0x000361DA},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.length << " bytes, field at " << row.field);
    // The script's bytes: x = x * 1103515245 + 12345 (mod 2^32), byte x >> 16.
    Bytes file(row.length);
    // Seed and constants of a linear congruential generator. Unsigned arithmetic gives the mod
    // 2^32 wrap the script uses.
    uint32_t x = 12345;
    for (auto& b : file) {
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 16);
    }
    EXPECT_EQ(mlx::res::PeFileChecksum(file, row.field), row.checksum);

    // The incremental sum cannot skip the field itself, so the field's bytes that lie inside the
    // file are zeroed first.
    for (size_t i = row.field; i < row.field + 4 && i < file.size(); ++i) file[i] = 0;
    mlx::res::PeChecksum sum;
    // Pieces of 1, 3, 7, 15, ... bytes start at offsets 0, 1, 4, 11, ..., so 16-bit words are
    // split across Add calls.
    for (size_t at = 0, piece = 1; at < file.size(); at += piece, piece = piece * 2 + 1) {
      sum.Add(std::span(file).subspan(at, std::min(piece, file.size() - at)));
    }
    EXPECT_EQ(sum.Finish(), row.checksum);
  }
}

TEST_F(ResourceWriter, ReadsBackWhatItWrote) {
  const Branding branding = FullBranding();
  const Bytes out = Write(branding);
  ASSERT_FALSE(out.empty());
  const auto entries = Resources(out);

  // Icons: the group keeps the template's name 2000 and lists every image
  // of the file, each an RT_ICON of the image's bytes.
  std::vector<mlx::res::IconImage> images;
  std::string error;
  // The icon file's images, in file order; the group is compared with them index by index, so the
  // writer must keep that order.
  ASSERT_TRUE(mlx::res::ReadIconFile(*branding.icon_file, images, error)) << error;
  const ResourceEntry* group = Find(entries, mlx::res::kTypeGroupIcon, ResourceName::Id(2000));
  ASSERT_NE(group, nullptr);
  // No language is given in FullBranding, so 0x0411 is the one used when none is given
  // (LanguageAndOneVersionNumber shows 0x0409 once one is).
  EXPECT_EQ(group->language, 0x0411);
  std::vector<mlx::res::IconGroupEntry> listed;
  ASSERT_TRUE(mlx::res::ReadIconGroup(group->data, listed));
  ASSERT_EQ(listed.size(), 4u);
  // The PNG's entry byte is 0, and ReadIconGroup reports it as 256.
  const uint16_t sizes[][2] = {{48, 32}, {32, 8}, {16, 4}, {256, 32}};
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(listed[i].width, sizes[i][0]);
    EXPECT_EQ(listed[i].height, sizes[i][0]);
    EXPECT_EQ(listed[i].bit_count, sizes[i][1]);
    const ResourceEntry* icon = Find(entries, mlx::res::kTypeIcon, ResourceName::Id(listed[i].id));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->data, Bytes(images[i].data.begin(), images[i].data.end()));
    // The group's size for each image must equal its RT_ICON's length.
    EXPECT_EQ(listed[i].size, icon->data.size());
  }
  EXPECT_EQ(CountType(entries, mlx::res::kTypeIcon), 4u) << "the template's own icons are gone";
  EXPECT_EQ(CountType(entries, mlx::res::kTypeGroupIcon), 1u);

  // Version: fixed numbers, strings in table 041104B0, translation.
  const ResourceEntry* version = Find(entries, mlx::res::kTypeVersion, ResourceName::Id(1));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(CountType(entries, mlx::res::kTypeVersion), 1u);
  mlx::res::VersionReport report;
  ASSERT_TRUE(mlx::res::ReadVersionResource(version->data, report));
  ASSERT_TRUE(report.has_fixed_info);
  EXPECT_EQ(report.file_version.Ms(), 0x00020005u);
  EXPECT_EQ(report.file_version.Ls(), 0x00000011u);
  EXPECT_EQ(report.product_version.Ms(), 0x00020005u);
  EXPECT_EQ(report.product_version.Ls(), 0u);
  EXPECT_EQ(Utf8(report.table), "041104B0");
  std::vector<std::pair<std::string, std::string>> strings;
  for (const auto& [k, v] : report.strings) strings.emplace_back(Utf8(k), Utf8(v));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"CompanyName", "Example Works"},   {"FileDescription", "表示 tool"},
      {"FileVersion", "2.5.0.17"},        {"LegalCopyright", "© 2026 Example Works"},
      {"OriginalFilename", "tool.exe"},   {"ProductName", "ツール Pro"},
      {"ProductVersion", "2.05.0.0"}};
  // The comparison depends on order; the expected list is sorted by key.
  EXPECT_EQ(strings, want);
  ASSERT_EQ(report.translations.size(), 1u);
  // Code page 1200 is 0x04B0, the second half of the table name 041104B0.
  EXPECT_EQ(report.translations[0], std::make_pair(uint16_t{0x0411}, uint16_t{1200}));

  // Manifest: the given bytes as resource 1.
  const ResourceEntry* manifest = Find(entries, mlx::res::kTypeManifest, ResourceName::Id(1));
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(manifest->data, ToBytes(kManifest));
  EXPECT_EQ(mlx::res::ManifestExecutionLevel(manifest->data), "highestAvailable");

  // Whatever else the template holds is kept as it was.
  for (const auto& e : Resources(template_)) {
    if (e.type == ResourceName::Id(mlx::res::kTypeIcon) ||
        e.type == ResourceName::Id(mlx::res::kTypeGroupIcon) ||
        e.type == ResourceName::Id(mlx::res::kTypeVersion) ||
        e.type == ResourceName::Id(mlx::res::kTypeManifest))
      continue;
    const ResourceEntry* kept = Find(entries, e.type.id, e.name);
    ASSERT_NE(kept, nullptr) << "type " << e.type.id << " name " << e.name.id;
    EXPECT_EQ(kept->data, e.data);
  }
}

TEST_F(ResourceWriter, ChangesNothingButTheResourceSectionAndItsHeaderFields) {
  const Bytes out = Write(FullBranding());
  ASSERT_FALSE(out.empty());
  const HeaderFields f = FindHeaderFields(template_);
  // The resource section's data must start where it did, so everything before it can be compared
  // byte for byte.
  ASSERT_EQ(FindHeaderFields(out).raw_offset, f.raw_offset);
  size_t differing = 0;
  // Only the header fields listed in FindHeaderFields may differ. The loop stops after six
  // differences to keep the failure output short.
  for (size_t i = 0; i < f.raw_offset; ++i) {
    if (f.changeable.count(i) == 0 && out[i] != template_[i]) {
      ADD_FAILURE() << "byte " << i << " changed";
      if (++differing > 5) break;
    }
  }

  const size_t pe = Le32(out, 0x3C);
  const size_t optional = pe + 24;
  const uint32_t file_alignment = Le32(out, optional + 36);
  const uint32_t section_alignment = Le32(out, optional + 32);
  const uint32_t rva = Le32(out, f.last_section + 12);
  const uint32_t virtual_size = Le32(out, f.last_section + 8);
  const uint32_t raw_size = Le32(out, f.last_section + 16);
  // Directory entry 2 is the resource directory. It must start the section and cover exactly its
  // virtual size.
  EXPECT_EQ(Le32(out, optional + 96 + 16), rva) << "resource directory address";
  EXPECT_EQ(Le32(out, optional + 96 + 20), virtual_size) << "resource directory size";
  // The raw size is rounded up to FileAlignment with less than one unit of padding: for example, a
  // virtual size of 0x1234 with alignment 0x200 gives 0x1400.
  EXPECT_EQ(raw_size % file_alignment, 0u);
  EXPECT_GE(raw_size, virtual_size);
  EXPECT_LT(raw_size - virtual_size, file_alignment);
  // No data may follow the resource section.
  EXPECT_EQ(out.size(), size_t{f.raw_offset} + raw_size) << "the section ends the file";
  // SizeOfImage is the section's end rounded up to SectionAlignment: an RVA of 0x6000 plus 0x1234
  // gives 0x7234, which rounds to 0x8000 at 0x1000.
  EXPECT_EQ(Le32(out, optional + 56), (rva + virtual_size + section_alignment - 1) /
                                          section_alignment * section_alignment);
  // Both sides are unsigned differences that wrap alike, so the check also holds when the section
  // shrank.
  EXPECT_EQ(Le32(out, optional + 8) - Le32(template_, optional + 8),
            raw_size - Le32(template_, f.last_section + 16))
      << "SizeOfInitializedData follows the section";
  EXPECT_EQ(Le32(out, optional + 64), mlx::res::PeFileChecksum(out, optional + 64));
  // A stored checksum of zero would mean none was written.
  EXPECT_NE(Le32(out, optional + 64), 0u);
}

TEST_F(ResourceWriter, SameInputsGiveTheSameBytes) {
  EXPECT_EQ(Write(FullBranding()), Write(FullBranding()));
}

TEST_F(ResourceWriter, KeepsWhatIsNotAskedFor) {
  const auto original = Resources(template_);
  // True only when every original entry of the type is found with the same bytes and the count of
  // that type is unchanged.
  const auto keeps = [&](const std::vector<ResourceEntry>& entries, uint16_t type) {
    for (const auto& e : original) {
      if (!(e.type == ResourceName::Id(type))) continue;
      const ResourceEntry* kept = Find(entries, type, e.name);
      if (kept == nullptr || kept->data != e.data) return false;
    }
    return CountType(entries, type) == CountType(original, type);
  };
  Branding icon_only;
  icon_only.icon_file = IcoFile({Bitmap(32, 32, 4)});
  const auto with_icon = Resources(Write(icon_only));
  EXPECT_TRUE(keeps(with_icon, mlx::res::kTypeVersion));
  EXPECT_TRUE(keeps(with_icon, mlx::res::kTypeManifest));
  // A new icon was given, so the group must differ from the template's.
  EXPECT_FALSE(keeps(with_icon, mlx::res::kTypeGroupIcon));

  Branding version_only;
  version_only.company = "Example";
  const auto with_version = Resources(Write(version_only));
  EXPECT_TRUE(keeps(with_version, mlx::res::kTypeGroupIcon));
  EXPECT_TRUE(keeps(with_version, mlx::res::kTypeIcon));
  mlx::res::VersionReport report;
  ASSERT_TRUE(mlx::res::ReadVersionResource(
      Find(with_version, mlx::res::kTypeVersion, ResourceName::Id(1))->data, report));
  EXPECT_EQ(report.file_version.Ms(), 0u) << "no version given: 0.0.0.0";
  ASSERT_EQ(report.strings.size(), 1u) << "no version strings without a version";
  EXPECT_EQ(Utf8(report.strings[0].first), "CompanyName");
}

TEST_F(ResourceWriter, RequireAdminWritesTheDefaultManifestWithThatLevel) {
  Branding b;
  b.require_admin = true;
  // Nothing but require_admin is set, so the manifest here is the writer's default one.
  const auto entries = Resources(Write(b));
  const ResourceEntry* manifest = Find(entries, mlx::res::kTypeManifest, ResourceName::Id(1));
  ASSERT_NE(manifest, nullptr);
  EXPECT_EQ(mlx::res::ManifestExecutionLevel(manifest->data), "requireAdministrator");
  EXPECT_EQ(CountType(entries, mlx::res::kTypeManifest), 1u);
  std::string error;
  // The default manifest must also pass the same check that a given manifest goes through.
  EXPECT_TRUE(mlx::res::CheckManifest(manifest->data, error)) << error;
}

TEST_F(ResourceWriter, LanguageAndOneVersionNumber) {
  Branding b;
  b.product_version = "3.0.1.0";
  b.language = "0x0409";
  const auto entries = Resources(Write(b));
  const ResourceEntry* version = Find(entries, mlx::res::kTypeVersion, ResourceName::Id(1));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->language, 0x0409);
  mlx::res::VersionReport report;
  ASSERT_TRUE(mlx::res::ReadVersionResource(version->data, report));
  EXPECT_EQ(report.file_version.Ms(), 0x00030000u) << "the file version takes the product's";
  EXPECT_EQ(report.file_version.Ls(), 0x00010000u);
  EXPECT_EQ(Utf8(report.table), "040904B0");
  ASSERT_EQ(report.strings.size(), 2u);
  // Two strings, of which the first holds the product's text 3.0.1.0.
  EXPECT_EQ(Utf8(report.strings[0].second), "3.0.1.0");
}

// The writer's own output works as a template. The second icon replaces all four images of the
// first, and the manifest from the first write stays.
TEST_F(ResourceWriter, WritesOverItsOwnOutput) {
  const Bytes once = Write(FullBranding());
  Branding again;
  again.icon_file = IcoFile({Bitmap(16, 16, 8)});
  Bytes twice;
  std::string error;
  ASSERT_TRUE(mlx::res::WriteResources(once, again, twice, error)) << error;
  const auto entries = Resources(twice);
  EXPECT_EQ(CountType(entries, mlx::res::kTypeIcon), 1u);
  EXPECT_NE(Find(entries, mlx::res::kTypeManifest, ResourceName::Id(1)), nullptr);
}

TEST(CompilerProgram, CarriesAnAsInvokerManifest) {
  // The compiler program itself, not a template, read through the resource report.
  const Bytes compiler = mlx::res_test::ReadFileBytes(MLX_COMPILER_EXE);
  mlx::res::ResourceReport report;
  ASSERT_TRUE(mlx::res::ReadProgramResources(compiler, report)) << MLX_COMPILER_EXE;
  ASSERT_TRUE(report.has_manifest);
  EXPECT_EQ(report.execution_level, "asInvoker");
}

// ---- Refused input ----------------------------------------------------------

struct RefusedRow {
  // Shown by SCOPED_TRACE to name the failing row.
  const char* what;
  // Edits a default branding and a copy of the template before the write.
  std::function<void(Branding&, Bytes& program)> change;
  // Matched anywhere in the error with find, not only at its start.
  const char* message;  // a part of the message
};

// Two 4-bit images, so the directory is 6 + 2 * 16 = 38 bytes. In the edits, byte 2 is the type
// field, byte 4 the image count, byte 6 the first entry's width, and 6 + 12 + 3 the top byte of
// the first entry's image offset.
Bytes IcoWith(const std::function<void(Bytes&)>& edit) {
  Bytes ico = IcoFile({Bitmap(32, 32, 4), Bitmap(16, 16, 4)});
  edit(ico);
  return ico;
}

TEST_F(ResourceWriter, RefusesBadInputAndWritesNothing) {
  const RefusedRow rows[] = {
      {"empty icon file", [](Branding& b, Bytes&) { b.icon_file = Bytes{}; }, "not an .ico file"},
      {"cursor", [](Branding& b, Bytes&) { b.icon_file = IcoWith([](Bytes& i) { i[2] = 2; }); },
       "holds a cursor"},
      {"no image", [](Branding& b, Bytes&) { b.icon_file = IcoWith([](Bytes& i) { i[4] = 0; }); },
       "holds no image"},
      {"directory cut short",
       [](Branding& b, Bytes&) { b.icon_file = IcoWith([](Bytes& i) { i.resize(20); }); },
       "directory is cut short"},
      {"image outside the file",
       [](Branding& b, Bytes&) { b.icon_file = IcoWith([](Bytes& i) { i.resize(i.size() - 1); }); },
       "image 2 of the icon file lies outside it"},
      {"offset beyond the end",
       [](Branding& b, Bytes&) { b.icon_file = IcoWith([](Bytes& i) { i[6 + 12 + 3] = 0x7F; }); },
       "image 1 of the icon file lies outside it"},
      {"entry size against the bitmap",
       [](Branding& b, Bytes&) { b.icon_file = IcoWith([](Bytes& i) { i[6] = 48; }); },
       "image 1: a bitmap of the icon is 32x32, its entry says 48x32"},
      {"bitmap cut short",
       [](Branding& b, Bytes&) {
         // Removing 10 bytes leaves the entry's size matching the data, so only the bitmap's own
         // layout shows it is short.
         mlx::res_test::IcoImage image = Bitmap(32, 32, 8);
         image.data.resize(image.data.size() - 10);
         b.icon_file = IcoFile({image});
       },
       "image 1: a bitmap of the icon is cut short"},
      {"neither PNG nor bitmap",
       [](Branding& b, Bytes&) {
         // 600 'A' bytes carry neither the PNG signature nor a 40-byte bitmap header.
         b.icon_file = IcoFile({{32, 32, 4, Bytes(600, 0x41)}});
       },
       "neither a PNG nor a bitmap"},
      {"PNG size against the entry",
       [](Branding& b, Bytes&) {
         mlx::res_test::IcoImage image = Png(64, 64);
         // The entry says 48 wide while the PNG header says 64.
         image.entry_width = 48;
         b.icon_file = IcoFile({image});
       },
       "a PNG image of the icon is 64x64, its entry says 48x64"},
      {"PNG cut short",
       [](Branding& b, Bytes&) {
         mlx::res_test::IcoImage image = Png(64, 64);
         // 20 bytes end inside the IHDR chunk, before the width and height.
         image.data.resize(20);
         b.icon_file = IcoFile({image});
       },
       "a PNG image of the icon is cut short"},
      {"too many images",
       [](Branding& b, Bytes&) {
         // One image more than the limit of 64.
         b.icon_file = IcoFile(std::vector<mlx::res_test::IcoImage>(65, Bitmap(16, 16, 1)));
       },
       "holds 65 images, more than 64"},
      {"oversized icon file",
       [](Branding& b, Bytes&) {
         Bytes ico = IcoFile({Bitmap(16, 16, 4)});
         // Zero padding after the images takes the file one byte past kIconFileMax.
         ico.resize(mlx::res::kIconFileMax + 1);
         b.icon_file = ico;
       },
       "the icon file is larger than 4194304 bytes"},
      {"three numbers", [](Branding& b, Bytes&) { b.file_version = "1.2.3"; },
       "file version \"1.2.3\" is not four numbers of at most 65535"},
      {"five numbers", [](Branding& b, Bytes&) { b.file_version = "1.2.3.4.5"; },
       "file version \"1.2.3.4.5\" is not four"},
      {"number above 65535", [](Branding& b, Bytes&) { b.product_version = "1.2.3.65536"; },
       "product version \"1.2.3.65536\" is not four"},
      {"empty part", [](Branding& b, Bytes&) { b.product_version = "1..3.4"; },
       "product version \"1..3.4\""},
      {"not a number", [](Branding& b, Bytes&) { b.file_version = "1.2.3.x"; },
       "file version \"1.2.3.x\""},
      {"sign", [](Branding& b, Bytes&) { b.file_version = "1.2.3.-4"; }, "file version"},
      {"over-long text",
       [](Branding& b, Bytes&) {
         b.description.clear();
         // Each character is one UTF-16 code unit (three UTF-8 bytes), so 257 of them give 257
         // units.
         for (int i = 0; i < 257; ++i) b.description += "表";
       },
       "description is 257 UTF-16 code units long, more than 256 (a character above U+FFFF "
       "takes two)"},
      {"129 characters above U+FFFF: 258 units",
       [](Branding& b, Bytes&) {
         b.product_name.clear();
         // Each emoji is a surrogate pair, so 129 characters give 258 units: the limit counts
         // units, not characters.
         for (int i = 0; i < 129; ++i) b.product_name += "\U0001F600";
       },
       "product name is 258 UTF-16 code units long, more than 256"},
      {"invalid UTF-8", [](Branding& b, Bytes&) { b.company = "Ex\xFF"; },
       "company is not valid UTF-8"},
      {"control character", [](Branding& b, Bytes&) { b.copyright = "a\nb"; },
       "copyright holds a control character"},
      {"C1 control character (U+009B)",
       [](Branding& b, Bytes&) { b.company = "a\xc2\x9b" "2J"; },
       "company holds a control character"},
      {"language out of range", [](Branding& b, Bytes&) { b.language = "0x10000"; },
       "language \"0x10000\" is not a language id"},
      {"language not a number", [](Branding& b, Bytes&) { b.language = "ja"; },
       "language \"ja\""},
      {"language zero", [](Branding& b, Bytes&) { b.language = "0"; }, "language \"0\""},
      {"manifest not well-formed",
       [](Branding& b, Bytes&) { b.manifest = ToBytes("<assembly>\n<x></assembly>"); },
       "the manifest is not well-formed XML: mismatched tag at line 2"},
      {"manifest not XML", [](Branding& b, Bytes&) { b.manifest = ToBytes("hello"); },
       "the manifest is not well-formed XML: syntax error"},
      {"empty manifest", [](Branding& b, Bytes&) { b.manifest = Bytes{}; },
       "the manifest is empty"},
      {"oversized manifest",
       [](Branding& b, Bytes&) {
         // The tags plus kManifestMax spaces go past the limit while the XML stays well-formed, so
         // only the size can be refused.
         b.manifest = ToBytes("<a>" + std::string(mlx::res::kManifestMax, ' ') + "</a>");
       },
       "the manifest is larger than 65536 bytes"},
      {"both manifests",
       [](Branding& b, Bytes&) {
         b.manifest = ToBytes(kManifest);
         b.require_admin = true;
       },
       "exclude each other"},
      {"template not a program", [](Branding&, Bytes& p) { p[0] = 'X'; }, "the template: not a Windows program"},
      {"16-bit template",
       [](Branding&, Bytes& p) { p = mlx::res_test::ReadFileBytes(MLX_TEMPLATE16); },
       "the template: not a PE program"},
      {"data behind the last section", [](Branding&, Bytes& p) { p.resize(p.size() + 512); },
       "resource section is not its last section"},
      {"signed template",
       [](Branding&, Bytes& p) {
         // Entry 4 of the data directories is the certificate table. Setting a byte of both its
         // address and its size makes the template look signed.
         const size_t security = Le32(p, 0x3C) + 24 + 96 + 8 * 4;
         p[security] = 0x10;
         p[security + 4] = 0x10;
       },
       "the template is signed"},
      {"resource directory outside its section",
       [](Branding&, Bytes& p) {
         const size_t resource = Le32(p, 0x3C) + 24 + 96 + 8 * 2;
         // Moving the resource directory's RVA 8 bytes on means it no longer starts its section.
         p[resource] = static_cast<uint8_t>(p[resource] + 8);
       },
       "the resource directory does not start a section"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Branding branding;
    // A valid company is set, so each row's single change is what gets refused.
    branding.company = "Example";
    Bytes program = template_;
    row.change(branding, program);
    // The output starts as these three bytes, and a failed write must leave them as they were.
    const Bytes sentinel = {1, 2, 3};
    Bytes out = sentinel;
    std::string error;
    EXPECT_FALSE(mlx::res::WriteResources(program, branding, out, error));
    EXPECT_NE(error.find(row.message), std::string::npos)
        << "want a message with: " << row.message << "\ngot: " << error;
    EXPECT_EQ(out, sentinel) << "the output was touched";
  }
}

// ---- Parts ------------------------------------------------------------------

ResourceName Text(const std::u16string& text) {
  // A ResourceName named by UTF-16 text instead of a number.
  ResourceName name;
  name.is_text = true;
  name.text = text;
  return name;
}

ResourceEntry Entry(ResourceName type, ResourceName name, uint16_t language, uint32_t code_page,
                    Bytes data) {
  ResourceEntry e;
  e.type = std::move(type);
  e.name = std::move(name);
  e.language = language;
  e.code_page = code_page;
  e.data = std::move(data);
  return e;
}

// Leading zeros are accepted. A missing or extra part, a value over 65535 (even one that overflows
// 32 bits), a space and commas are refused.
TEST(VersionNumber, Parses) {
  const struct {
    const char* text;
    bool ok;
    uint16_t parts[4];
  } rows[] = {
      {"1.2.3.4", true, {1, 2, 3, 4}},         {"1.08.0.0", true, {1, 8, 0, 0}},
      {"65535.0.0.65535", true, {65535, 0, 0, 65535}},
      {"0000000001.0.0.0", true, {1, 0, 0, 0}}, {"1.2.3", false, {}},
      {"1.2.3.4.", false, {}},                  {".1.2.3", false, {}},
      {"1.2.3.65536", false, {}},               {"1.2.3.99999999999", false, {}},
      {"1.2.3. 4", false, {}},                  {"", false, {}},
      {"1,2,3,4", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    mlx::res::VersionNumber n;
    EXPECT_EQ(mlx::res::ParseVersionNumber(row.text, n), row.ok);
    if (row.ok) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(n.part[i], row.parts[i]);
    }
  }
}

// Hex with 0x or 0X, or decimal, up to 65535. "0x00000411" is refused although its value fits, so
// hex is limited in length.
TEST(Language, Parses) {
  const struct {
    const char* text;
    bool ok;
    uint16_t value;
  } rows[] = {{"0x0411", true, 0x0411}, {"0X409", true, 0x0409}, {"1041", true, 1041},
              {"65535", true, 0xFFFF},   {"65536", false, 0},      {"0x", false, 0},
              {"0x00000411", false, 0},  {"-1", false, 0},         {"0x04g1", false, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    uint16_t value = 0;
    EXPECT_EQ(mlx::res::ParseLanguage(row.text, value), row.ok);
    if (row.ok) {
      EXPECT_EQ(value, row.value);
    }
  }
}

TEST(ResourceTree, NamedEntriesRoundTrip) {
  std::vector<ResourceEntry> entries;
  entries.push_back(Entry(ResourceName::Id(10), Text(u"ZETA"), 0x0409, 0, {1, 2, 3}));
  entries.push_back(Entry(Text(u"MYTYPE"), ResourceName::Id(7), 0x0411, 1200, {4}));
  entries.push_back(Entry(ResourceName::Id(10), ResourceName::Id(3), 0x0411, 0, {5, 6, 7, 8, 9}));
  entries.push_back(Entry(ResourceName::Id(10), Text(u"ALPHA"), 0x0409, 0, {}));
  // The data entries hold RVAs, so the tree must be read back with the same base, 0x5000, it was
  // laid out at.
  const Bytes section = mlx::res::LayOutResourceTree(entries, 0x5000);
  std::vector<ResourceEntry> back;
  std::string error;
  ASSERT_TRUE(mlx::res::ReadResourceTree(section, 0x5000, back, error)) << error;
  ASSERT_EQ(back.size(), 4u);
  // Text names first in their given order, then numbers ascending.
  EXPECT_EQ(back[0].type.text, u"MYTYPE");
  EXPECT_EQ(back[0].code_page, 1200u);
  EXPECT_EQ(back[1].name.text, u"ZETA");
  EXPECT_EQ(back[2].name.text, u"ALPHA");
  EXPECT_EQ(back[3].name, ResourceName::Id(3));
  EXPECT_EQ(back[3].data, (Bytes{5, 6, 7, 8, 9}));
  EXPECT_EQ(back[1].language, 0x0409);
}

TEST(ResourceTree, RefusesBrokenDirectories) {
  std::vector<ResourceEntry> entries;
  entries.push_back(Entry(ResourceName::Id(16), ResourceName::Id(1), 0x0411, 0, Bytes(40, 7)));
  // A single 40-byte entry of type 16, so the offsets below follow from the layout. Bytes 14-15 of
  // the root hold its id-entry count. Bytes 20-23 hold the first entry's subdirectory offset, and
  // a low byte of 0 points it back at the root.
  const Bytes good = mlx::res::LayOutResourceTree(entries, 0x1000);
  const struct {
    const char* what;
    std::function<void(Bytes&)> edit;
    const char* message;
  } rows[] = {
      {"count beyond the section", [](Bytes& s) { s[14] = 0xFF; }, "directory lies outside"},
      {"subdirectory beyond the section", [](Bytes& s) { s[20] = 0xF0; }, "directory lies outside"},
      {"root pointing at itself", [](Bytes& s) { s[20] = 0; }, "not three levels deep"},
      {"data outside the section", [](Bytes& s) { s[s.size() - 40 - 16 + 5] = 0x70; },
       "resource data lies outside"},
      {"cut short", [](Bytes& s) { s.resize(30); }, "outside the section"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Bytes section = good;
    row.edit(section);
    std::vector<ResourceEntry> back;
    std::string error;
    EXPECT_FALSE(mlx::res::ReadResourceTree(section, 0x1000, back, error));
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
  }
}

}  // namespace
