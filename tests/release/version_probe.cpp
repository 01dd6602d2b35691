// version_probe PROGRAM: prints the version resource of a Windows program as
// the release checks compare it, read with the resource reader of `mlxkit
// inspect`:
//   file_version=1.8.0.0
//   product_version=1.8.0.0
//   FileVersion=1.8.0        (every string of the first table, in order)
// Exit 1 with a message when the file cannot be read or has no version
// resource with fixed information.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "packaging/resources/resource_report.h"
#include "packaging/resources/utf16_text.h"

namespace {

std::string Dotted(const mlx::res::VersionNumber& v) {
  return std::to_string(v.part[0]) + "." + std::to_string(v.part[1]) + "." +
         std::to_string(v.part[2]) + "." + std::to_string(v.part[3]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_probe PROGRAM\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "version_probe: cannot read %s\n", argv[1]);
    return 1;
  }
  mlx::res::ResourceReport report;
  if (!mlx::res::ReadProgramResources(bytes, report) || !report.has_version ||
      !report.version.has_fixed_info) {
    std::fprintf(stderr, "version_probe: %s has no version resource with fixed information\n", argv[1]);
    return 1;
  }
  std::printf("file_version=%s\n", Dotted(report.version.file_version).c_str());
  std::printf("product_version=%s\n", Dotted(report.version.product_version).c_str());
  for (const auto& [name, value] : report.version.strings) {
    std::printf("%s=%s\n", mlx::res::Utf16ToUtf8(name).c_str(), mlx::res::Utf16ToUtf8(value).c_str());
  }
  return 0;
}
