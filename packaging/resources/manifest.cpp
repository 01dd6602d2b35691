// Application manifests, parsed with expat.
#include "packaging/resources/manifest.h"

#include <expat.h>

#include <cstring>
#include <string_view>

namespace mlx::res {
namespace {

// Parses `manifest` whole, with namespace processing ("uri name" element
// names); `handler` gets each element start.
class ManifestParser {
 public:
  // The separator ' ' makes expat report namespaced names as "uri name". A failed creation leaves
  // parser_ null, which Parse reports.
  ManifestParser() : parser_(XML_ParserCreateNS(nullptr, ' ')) {
    if (parser_ == nullptr) return;
    XML_SetUserData(parser_, this);
    XML_SetStartElementHandler(parser_, &ManifestParser::OnStart);
  }
  ~ManifestParser() {
    if (parser_ != nullptr) XML_ParserFree(parser_);
  }
  // Not copyable: the destructor frees the expat parser, and the parser's user data points at this
  // object.
  ManifestParser(const ManifestParser&) = delete;
  ManifestParser& operator=(const ManifestParser&) = delete;

  bool Parse(std::span<const uint8_t> manifest, std::string& error) {
    if (parser_ == nullptr) {
      error = "no XML parser";
      return false;
    }
    // The whole manifest goes in one call marked final, so an unclosed element is an error here.
    // The int cast relies on callers keeping the manifest within kManifestMax.
    if (XML_Parse(parser_, reinterpret_cast<const char*>(manifest.data()),
                  static_cast<int>(manifest.size()), XML_TRUE) == XML_STATUS_OK)
      return true;
    // Expat counts columns from 0; adding 1 makes the message count from 1, like the line number.
    error = std::string(XML_ErrorString(XML_GetErrorCode(parser_))) + " at line " +
            std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
            std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
    return false;
  }

  // OnStart fills this during Parse; it stays empty until a requestedExecutionLevel with a level
  // attribute is seen.
  std::string level;

 private:
  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto& parser = *static_cast<ManifestParser*>(self);
    // "urn:schemas-microsoft-com:asm.v3 requestedExecutionLevel", or the
    // bare name in a manifest without namespaces.
    std::string_view element = name;
    // The local name follows the last blank; a name without a blank is used whole.
    const size_t blank = element.rfind(' ');
    if (blank != std::string_view::npos) element.remove_prefix(blank + 1);
    // Once a level is set, later requestedExecutionLevel elements leave it alone.
    if (element != "requestedExecutionLevel" || !parser.level.empty()) return;
    // Expat passes attributes as name and value pairs ending in a null name; only an unprefixed
    // level attribute matches.
    for (size_t i = 0; attributes[i] != nullptr; i += 2) {
      if (std::strcmp(attributes[i], "level") == 0) parser.level = attributes[i + 1];
    }
  }

  XML_Parser parser_;
};

constexpr const char* kSupportedOs[] = {
    "e2011457-1546-43c5-a5fe-008deee3d3f0",  // Windows Vista
    "35138b9a-5d96-4fbd-8e2d-a2440225f93a",  // Windows 7
    "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38",  // Windows 8
    "1f676c76-80e1-4239-95bb-83d0f6d0da78",  // Windows 8.1
    "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a",  // Windows 10 and 11
};

}  // namespace

std::string DefaultManifest(ExecutionLevel level) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
      "<requestedExecutionLevel level=\"";
  // Any level other than kAsInvoker gives requireAdministrator.
  text += level == ExecutionLevel::kAsInvoker ? "asInvoker" : "requireAdministrator";
  text +=
      "\" uiAccess=\"false\"/>\n"
      "</requestedPrivileges></security></trustInfo>\n"
      "<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\"><application>\n";
  // Each id is written inside braces, one supportedOS element per line.
  for (const char* id : kSupportedOs) text += std::string("<supportedOS Id=\"{") + id + "}\"/>\n";
  text += "</application></compatibility>\n</assembly>\n";
  return text;
}

bool CheckManifest(std::span<const uint8_t> manifest, std::string& error) {
  // An empty manifest is refused with its own message before expat sees it.
  if (manifest.empty()) {
    error = "the manifest is empty";
    return false;
  }
  // This limit also keeps the size within the int that XML_Parse takes.
  if (manifest.size() > kManifestMax) {
    error = "the manifest is larger than " + std::to_string(kManifestMax) + " bytes";
    return false;
  }
  ManifestParser parser;
  std::string detail;
  if (parser.Parse(manifest, detail)) return true;
  error = "the manifest is not well-formed XML: " + detail;
  return false;
}

std::string ManifestExecutionLevel(std::span<const uint8_t> manifest) {
  // A manifest that is too large is not parsed and yields no level; parse errors are discarded.
  if (manifest.size() > kManifestMax) return {};
  ManifestParser parser;
  std::string error;
  return parser.Parse(manifest, error) ? parser.level : std::string();
}

}  // namespace mlx::res
