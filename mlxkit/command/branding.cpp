// Reads the files behind compile's resource options and runs the resource
// writer over the 32-bit template.
#include "mlxkit/command/branding.h"

#include "mlxkit/command/message_lines.h"
#include "packaging/format.h"
#include "packaging/resources/icon_file.h"
#include "packaging/resources/manifest.h"
#include "packaging/resources/png_icon.h"
#include "packaging/resources/resource_writer.h"

namespace mlx::kit {
namespace {

// Reads all of `path` when it has at most `limit` bytes; one byte more is
// read, so that a larger file is told apart (it then has limit + 1 bytes).
bool ReadLimited(CommandSystem& system, const char* what, const char* path, size_t limit,
                 std::vector<uint8_t>& bytes, std::string& error) {
  std::string text;
  int cause = 0;
  if (!system.ReadSmallFile(path, limit + 1, false, text, cause)) {
    error = std::string("cannot read the ") + what + " " + path + ": " + CauseText(cause, system);
    return false;
  }
  bytes.assign(text.begin(), text.end());
  return true;
}

std::string Text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

bool BrandedTemplates::Make(CommandSystem& system, const BrandingOptions& options,
                            std::span<const LauncherTemplate> templates, std::string& error) {
  templates_.assign(templates.begin(), templates.end());
  res::Branding branding;
  if (options.icon != nullptr) {
    branding.icon_file.emplace();
    std::vector<res::IconImage> images;
    if (!ReadLimited(system, "icon file", options.icon, res::kIconFileMax, *branding.icon_file, error))
      return false;
    // A PNG, told by its signature whatever its name, becomes an icon file
    // of every size first.
    if (res::IsPng(*branding.icon_file) && branding.icon_file->size() <= res::kIconFileMax) {
      std::vector<uint8_t> made;
      if (!res::IconFileFromPng(*branding.icon_file, made, error)) {
        error = std::string(options.icon) + ": " + error;
        return false;
      }
      *branding.icon_file = std::move(made);
    }
    if (!res::ReadIconFile(*branding.icon_file, images, error)) {
      error = std::string(options.icon) + ": " + error;
      return false;
    }
  }
  if (options.manifest != nullptr) {
    branding.manifest.emplace();
    if (!ReadLimited(system, "manifest", options.manifest, res::kManifestMax, *branding.manifest, error))
      return false;
    if (!res::CheckManifest(*branding.manifest, error)) {
      error = std::string(options.manifest) + ": " + error;
      return false;
    }
  }
  branding.file_version = Text(options.file_version);
  branding.product_version = Text(options.product_version);
  branding.product_name = Text(options.product_name);
  branding.company = Text(options.company);
  branding.description = Text(options.description);
  branding.copyright = Text(options.copyright);
  branding.original_filename = Text(options.original_filename);
  branding.language = Text(options.language);
  branding.require_admin = options.require_admin;

  // The files are checked above so that their messages can name them; the
  // writer checks the rest.
  for (auto& t : templates_) {
    if (t.id != kTemplate32ResourceId || t.bytes == nullptr) continue;
    if (!res::WriteResources(std::span(t.bytes, t.size), branding, bytes_, error)) return false;
    t.bytes = bytes_.data();
    t.size = bytes_.size();
  }
  return true;
}

}  // namespace mlx::kit
