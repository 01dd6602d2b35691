// New resources for a 32-bit program: checks, the new section, the headers.
#include "packaging/resources/resource_writer.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdlib>

#include "packaging/resources/byte_io.h"
#include "packaging/resources/icon_file.h"
#include "packaging/resources/manifest.h"
#include "packaging/resources/pe_image.h"
#include "packaging/resources/resource_tree.h"
#include "packaging/resources/utf16_text.h"

namespace mlx::res {
namespace {

constexpr uint16_t kDefaultLanguage = 0x0411;
constexpr uint16_t kFirstIconId = 1;
constexpr uint16_t kVersionId = 1;
constexpr uint16_t kNewIconGroupId = 1;  // when the program has no icon group

// Stores the message and returns false, so each check can end with `return Refuse(...)`.
bool Refuse(std::string& error, std::string text) {
  error = std::move(text);
  return false;
}

// A version string value: valid UTF-8, no control characters (C0, DEL, C1),
// at most kVersionTextMax UTF-16 units.
bool TakeText(const char* what, const std::string& utf8, std::u16string& out, std::string& error) {
  if (!Utf8ToUtf16(utf8, out)) return Refuse(error, std::string(what) + " is not valid UTF-8");
  if (out.size() > kVersionTextMax)
    return Refuse(error, std::string(what) + " is " + std::to_string(out.size()) +
                             " UTF-16 code units long, more than " +
                             std::to_string(kVersionTextMax) +
                             " (a character above U+FFFF takes two)");
  // C0 is below 0x20, and DEL (0x7F) and C1 (0x80 to 0x9F) form one range. Tab and line breaks
  // count as control characters too.
  const auto is_control = [](char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); };
  if (std::any_of(out.begin(), out.end(), is_control))
    return Refuse(error, std::string(what) + " holds a control character");
  return true;
}

bool TakeVersion(const char* what, const std::string& text, VersionNumber& out,
                 std::string& error) {
  if (ParseVersionNumber(text, out)) return true;
  return Refuse(error, std::string(what) + " \"" + text +
                           "\" is not four numbers of at most 65535 (A.B.C.D)");
}

// Matches only numbered types; a text-named type never equals ResourceName::Id, so it is kept.
void RemoveType(std::vector<ResourceEntry>& entries, uint16_t type) {
  std::erase_if(entries, [type](const ResourceEntry& e) { return e.type == ResourceName::Id(type); });
}

void Add(std::vector<ResourceEntry>& entries, uint16_t type, ResourceName name, uint16_t language,
         std::vector<uint8_t> data) {
  ResourceEntry e;
  e.type = ResourceName::Id(type);
  e.name = std::move(name);
  e.language = language;
  e.data = std::move(data);
  entries.push_back(std::move(e));
}

}  // namespace

// An empty field means the value was not given. Any given value means a new version resource
// replaces the old one.
bool Branding::ChangesVersion() const {
  return !file_version.empty() || !product_version.empty() || !product_name.empty() ||
         !company.empty() || !description.empty() || !copyright.empty() ||
         !original_filename.empty() || !language.empty();
}

bool Branding::ChangesSomething() const {
  return icon_file.has_value() || ChangesVersion() || manifest.has_value() || require_admin;
}

bool ParseLanguage(const std::string& text, uint16_t& out) {
  // A hex prefix needs at least one digit after it: "0x" alone falls to the decimal path and fails
  // on 'x'.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  // The digit counts (at most four hex or five decimal digits) bound the value before strtoul. For
  // example, "0x1F" gives 31, while "70000" and "0" pass the digit test but are refused below as
  // outside 1 to 0xFFFF.
  if (digits.empty() || digits.size() > (hex ? 4u : 5u)) return false;
  for (const char c : digits) {
    const bool ok = hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  const unsigned long value = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
  if (value == 0 || value > 0xFFFF) return false;
  out = static_cast<uint16_t>(value);
  return true;
}

bool BuildBrandingVersion(const Branding& b, VersionResource& v, std::string& error) {
  v = VersionResource{};
  v.language = kDefaultLanguage;
  if (!b.language.empty() && !ParseLanguage(b.language, v.language))
    return Refuse(error, "language \"" + b.language +
                             "\" is not a language id (1 to 0xFFFF, e.g. 0x0411)");
  const std::string& file_text = b.file_version.empty() ? b.product_version : b.file_version;
  const std::string& product_text =
      b.product_version.empty() ? b.file_version : b.product_version;
  if (!b.file_version.empty() && !TakeVersion("file version", b.file_version, v.file_version, error))
    return false;
  if (!b.product_version.empty() &&
      !TakeVersion("product version", b.product_version, v.product_version, error))
    return false;
  // These copies come after both parses so that each copy takes an already parsed value.
  if (b.file_version.empty()) v.file_version = v.product_version;
  if (b.product_version.empty()) v.product_version = v.file_version;

  // The string table, in the order Windows' property pages list them.
  const struct {
    const char16_t* name;
    const char* what;
    // These are references to `b` and to the locals above, used only inside this call.
    const std::string& value;
  } strings[] = {
      {u"CompanyName", "company", b.company},
      {u"FileDescription", "description", b.description},
      {u"FileVersion", "file version", file_text},
      {u"LegalCopyright", "copyright", b.copyright},
      {u"OriginalFilename", "original filename", b.original_filename},
      {u"ProductName", "product name", b.product_name},
      {u"ProductVersion", "product version", product_text},
  };
  // Empty values are left out of the table rather than written as empty strings.
  for (const auto& s : strings) {
    if (s.value.empty()) continue;
    std::u16string value;
    if (!TakeText(s.what, s.value, value, error)) return false;
    v.strings.emplace_back(s.name, std::move(value));
  }
  return true;
}

bool WriteResources(std::span<const uint8_t> program, const Branding& b,
                    std::vector<uint8_t>& out, std::string& error) {
  // Every value first, so that nothing is done for a refused one.
  std::vector<IconImage> images;
  if (b.icon_file && !ReadIconFile(*b.icon_file, images, error)) return false;
  VersionResource version;
  if (b.ChangesVersion() && !BuildBrandingVersion(b, version, error)) return false;
  std::vector<uint8_t> manifest;
  // Refused before the template is read, since both would supply the one manifest resource.
  if (b.manifest && b.require_admin)
    return Refuse(error, "a manifest file and the default manifest with requireAdministrator "
                         "exclude each other");
  if (b.manifest) {
    if (!CheckManifest(*b.manifest, error)) return false;
    manifest = *b.manifest;
  } else if (b.require_admin) {
    const std::string text = DefaultManifest(ExecutionLevel::kRequireAdministrator);
    manifest.assign(text.begin(), text.end());
  }

  PeResources pe;
  // The template must have its resource section last, be unsigned and hold nothing else in that
  // section, because the new section replaces everything from its raw offset onward.
  if (!FindPeResources(program, pe, error)) return Refuse(error, "the template: " + error);
  if (!pe.is_last)
    return Refuse(error, "the template's resource section is not its last section");
  if (pe.is_signed) return Refuse(error, "the template is signed");
  if (pe.has_other_data)
    return Refuse(error, "the template's resource section holds other data too");
  std::vector<ResourceEntry> entries;
  if (!ReadResourceTree(ResourceSectionBytes(program, pe), pe.section_rva, entries, error))
    return Refuse(error, "the template: " + error);

  // Everything written goes under the version's language (0x0411 unless
  // --language says otherwise).
  const uint16_t language = version.language;
  if (b.icon_file) {
    // The group keeps the name of the program's first one (Explorer shows
    // the first); its icons are numbered anew.
    ResourceName group_name = ResourceName::Id(kNewIconGroupId);
    // Takes the name of the first icon group in read order; this must run before RemoveType drops
    // the groups.
    for (const auto& e : entries) {
      if (e.type == ResourceName::Id(kTypeGroupIcon)) {
        group_name = e.name;
        break;
      }
    }
    RemoveType(entries, kTypeGroupIcon);
    RemoveType(entries, kTypeIcon);
    // The same first id goes to BuildIconGroup and to the icons added below, so both numberings
    // start together: three images become icons 1, 2 and 3.
    Add(entries, kTypeGroupIcon, group_name, language, BuildIconGroup(images, kFirstIconId));
    for (size_t i = 0; i < images.size(); ++i) {
      Add(entries, kTypeIcon, ResourceName::Id(static_cast<uint16_t>(kFirstIconId + i)), language,
          std::vector<uint8_t>(images[i].data.begin(), images[i].data.end()));
    }
  }
  if (b.ChangesVersion()) {
    RemoveType(entries, kTypeVersion);
    Add(entries, kTypeVersion, ResourceName::Id(kVersionId), language,
        BuildVersionResource(version));
  }
  if (!manifest.empty()) {
    RemoveType(entries, kTypeManifest);
    Add(entries, kTypeManifest, ResourceName::Id(kManifestId), language, manifest);
  }

  // Laid out at the old section's RVA, so the section keeps its place in memory and only its sizes
  // change.
  const std::vector<uint8_t> section = LayOutResourceTree(entries, pe.section_rva);
  // Worked: a 1000-byte section with file alignment 512 takes raw_size 1024. At RVA 0x5000 with
  // section alignment 4096, image_size is AlignUp(21480, 4096) = 24576.
  const uint64_t raw_size = AlignUp(section.size(), pe.file_alignment);
  const uint64_t image_size = AlignUp(uint64_t{pe.section_rva} + section.size(), pe.section_alignment);
  if (uint64_t{pe.raw_offset} + raw_size > UINT32_MAX || image_size > UINT32_MAX)
    return Refuse(error, "the new resources make the program too large");

  // Both within 32 bits (checked above), so within size_t on any build.
  std::vector<uint8_t> result(static_cast<size_t>(pe.raw_offset + raw_size), 0);
  const auto raw_offset = static_cast<std::ptrdiff_t>(pe.raw_offset);
  // Everything before the old section's raw offset is copied; the old section and anything after
  // it are dropped.
  std::copy(program.begin(), program.begin() + raw_offset, result.begin());
  std::copy(section.begin(), section.end(), result.begin() + raw_offset);
  ByteWriter w(result);
  ByteReader r(program);
  const size_t header = pe.section_header;
  const size_t optional = pe.optional_header;
  w.Le32(header + sec::kVirtualSize, static_cast<uint32_t>(section.size()));
  w.Le32(header + sec::kRawSize, static_cast<uint32_t>(raw_size));
  w.Le32(optional + opt::kSizeOfImage, static_cast<uint32_t>(image_size));
  w.Le32(optional + opt::kDirectories + 8 * dir::kResource + 4,
         static_cast<uint32_t>(section.size()));
  // The sum of the initialized-data sections' raw sizes follows the change.
  const uint32_t initialized = r.Le32(optional + opt::kSizeOfInitializedData);
  // Adjusted only for a section marked as initialized data, and only when the old sum covers the
  // old raw size, so the subtraction cannot wrap. For example, sum 3072, old raw 2048 and new raw
  // 1024 give 2048.
  if ((pe.characteristics & sec::kInitializedData) != 0 && initialized >= pe.raw_size)
    w.Le32(optional + opt::kSizeOfInitializedData,
           static_cast<uint32_t>(initialized - pe.raw_size + raw_size));
  // Computed after every other header write so it covers the final bytes. The checksum field's own
  // offset is passed to PeFileChecksum.
  w.Le32(optional + opt::kCheckSum, PeFileChecksum(result, optional + opt::kCheckSum));
  // Writes and reads are checked together at the end; on failure `out` is left untouched.
  if (w.failed() || r.failed()) return Refuse(error, "the template's headers lie outside it");
  out = std::move(result);
  return true;
}

}  // namespace mlx::res
