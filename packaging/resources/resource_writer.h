// Gives a 32-bit program (a launcher template) other resources: its icon
// group with the icons of an .ico file, a version resource, a manifest.
// The resource section, which must be the program's last, is laid out anew;
// the section's sizes, SizeOfImage, SizeOfInitializedData, the resource
// data directory and the PE checksum are fixed up; every other byte stays.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packaging/resources/version_info.h"

namespace mlx::res {

// What to change; whatever is not given stays as the program has it.
struct Branding {
  std::optional<std::vector<uint8_t>> icon_file;  // the .ico file's bytes
  // Version resource: given when any of these is. Version numbers are
  // "A.B.C.D"; one missing takes the other's value (both missing: 0.0.0.0,
  // and no FileVersion/ProductVersion strings). Texts are UTF-8.
  std::string file_version;
  std::string product_version;
  std::string product_name;
  std::string company;
  std::string description;
  std::string copyright;
  std::string original_filename;
  std::string language;  // LANGID, "0x0411" or "1041"; empty: 0x0411
  // Manifest: the given file's bytes, or the default one with
  // requireAdministrator.
  std::optional<std::vector<uint8_t>> manifest;
  bool require_admin = false;

  bool ChangesVersion() const;
  bool ChangesSomething() const;
};

// "0x0411" (hex) or "1041" (decimal), 1 to 0xFFFF.
bool ParseLanguage(const std::string& text, uint16_t& out);

// Checks `branding` (every value, the .ico file, the manifest) and gives
// `program` the resources it asks for in `out`. False with a one-line
// message, and `out` untouched, when any value is refused or the program
// cannot take new resources.
bool WriteResources(std::span<const uint8_t> program, const Branding& branding,
                    std::vector<uint8_t>& out, std::string& error);

// The version resource that `branding` asks for; false with a message when
// a value is refused.
bool BuildBrandingVersion(const Branding& branding, VersionResource& out, std::string& error);

}  // namespace mlx::res
