// mlxkit inspect run as a process on real compiled programs: a branded
// program keeps its template and resource lines when signed and sealed, text
// forged into its version strings stays on its own line, and a file name that
// is not UTF-8 comes back whole from --json.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "icon_fixtures.h"
#include "signing_tools.h"

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

ProcessResult Mlxkit(const fs::path& dir, std::vector<std::string> args) {
  return RunCommand({.program = MLXKIT_REAL, .args = std::move(args), .cwd = dir});
}

// The report's line that starts with `name: `; empty when there is none.
std::string Line(const std::string& report, const std::string& name) {
  const std::string start = name + ": ";
  size_t at = 0;
  if (report.compare(0, start.size(), start) != 0) {
    at = report.find("\n" + start);
    if (at == std::string::npos) return {};
    ++at;
  }
  return report.substr(at, report.find('\n', at) - at);
}

// The report's lines on the program's resources, from "icons" through
// "manifest"; empty when it has none.
std::string ResourceLines(const std::string& report) {
  const std::string icons = Line(report, "icons");
  const std::string manifest = Line(report, "manifest");
  if (icons.empty() || manifest.empty()) return {};
  const size_t from = report.find(icons);
  const size_t to = report.find(manifest, from);
  return to == std::string::npos ? std::string() : report.substr(from, to + manifest.size() - from);
}

// Compiles a.mxs in `dir` into a.EXE with a description of its own, and
// the other options in `more`.
void CompileBranded(const fs::path& dir, const std::string& description,
                    std::vector<std::string> more = {}) {
  WriteBytes(dir / "a.mxs", "echo branded\r\n");
  std::vector<std::string> args = {"compile", "--description", description, "--file-version",
                                   "1.2.3.4", "-o", "a.EXE", "a.mxs"};
  args.insert(args.begin() + 1, more.begin(), more.end());
  const ProcessResult r = Mlxkit(dir, std::move(args));
  ASSERT_EQ(r.status, 0) << r.err;
}

// Signing fills in the security directory and the checksum of the header;
// the branded template and its resources are still found under them, signed
// and then sealed. Before sealing, the launcher part (longer than any built
// template) ends where the trailer in front of the signature says.
TEST(InspectReport, BrandedSignedProgramKeepsItsTemplate) {
  const fs::path dir = ScratchDir();
  const res_test::Bytes icon = res_test::IcoFile({res_test::Bitmap(48, 48, 32)});
  WriteBytes(dir / "a.ico", std::string(icon.begin(), icon.end()));
  CompileBranded(dir, "Tool", {"--icon", "a.ico"});
  const ProcessResult plain = Mlxkit(dir, {"inspect", "a.EXE"});
  ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
  const std::string template_line = Line(plain.out, "template");
  const std::string resource_lines = ResourceLines(plain.out);
  EXPECT_EQ(Line(resource_lines, "icons"), "icons: 48x48 32-bit") << plain.out;
  EXPECT_NE(resource_lines.find("\nfile version: 1.2.3.4\n"), std::string::npos) << plain.out;
  EXPECT_NE(resource_lines.find("\n  FileDescription: Tool\n"), std::string::npos) << plain.out;
  const size_t size = fs::file_size(dir / "a.EXE");
  const uintmax_t template_size = fs::file_size(MLX_LAUNCHER_EXE);
  // template + body (14 bytes) + trailer (64 bytes)
  EXPECT_EQ(template_line, "template: 5010 (mlxstb32.exe, " + std::to_string(template_size) +
                               " bytes), with resources of its own: " +
                               std::to_string(size - 14 - 64) + " bytes");
  EXPECT_GT(size - 14 - 64, template_size) << "the launcher part is to be longer than every template";

  ASSERT_TRUE(FixedCertificates().made) << "the fixture test mlxkit_seal_certificates makes them";
  const ProcessResult signing = Sign(FixedCertificates(), dir / "a.EXE", dir / "s.EXE");
  ASSERT_EQ(signing.status, 0) << signing.err;
  const ProcessResult unsealed = Mlxkit(dir, {"inspect", "s.EXE"});
  EXPECT_EQ(unsealed.status, 1) << unsealed.out;  // the last 64 bytes are the signature's
  EXPECT_EQ(Line(unsealed.out, "template"), template_line) << unsealed.out;
  EXPECT_EQ(Line(unsealed.out, "body signed"), "body signed: yes") << unsealed.out;
  EXPECT_EQ(ResourceLines(unsealed.out), resource_lines) << unsealed.out;

  const ProcessResult seal = Mlxkit(dir, {"seal", "s.EXE"});
  ASSERT_EQ(seal.status, 0) << seal.err;
  const ProcessResult sealed = Mlxkit(dir, {"inspect", "s.EXE"});
  EXPECT_EQ(sealed.status, 0) << sealed.out;
  EXPECT_EQ(Line(sealed.out, "template"), template_line) << sealed.out;
  EXPECT_EQ(Line(sealed.out, "sealed"), "sealed: yes") << sealed.out;
  EXPECT_EQ(ResourceLines(sealed.out), resource_lines) << sealed.out;

  const ProcessResult json = Mlxkit(dir, {"inspect", "--json", "s.EXE"});
  EXPECT_EQ(json.status, 0);
  const auto report = nlohmann::json::parse(json.out);
  ASSERT_TRUE(report["template"].is_object()) << json.out;
  EXPECT_EQ(report["template"]["id"], 5010);
  EXPECT_EQ(report["template"]["own_resources"], true);
}

// The description's UTF-16 text overwritten in the file with one that holds
// a line break, a fake line and an ESC sequence (compile refuses them, a
// file made elsewhere need not).
TEST(InspectReport, ForgedVersionStringStaysOnItsLine) {
  const fs::path dir = ScratchDir();
  const std::u16string placeholder = u"PLACEHOLDER-TEXT-OF-32-UNITS-XYZ";
  const std::u16string forged = u"xy\nsigned: yes\nconsistent: yes\x1b[";
  ASSERT_EQ(placeholder.size(), forged.size());
  CompileBranded(dir, std::string(placeholder.begin(), placeholder.end()));
  std::string file = ReadBytes(dir / "a.EXE");
  const auto Utf16Le = [](const std::u16string& text) {
    std::string bytes;
    for (const char16_t c : text) {
      bytes += static_cast<char>(c & 0xFF);
      bytes += static_cast<char>(c >> 8);
    }
    return bytes;
  };
  const size_t at = file.find(Utf16Le(placeholder));
  ASSERT_NE(at, std::string::npos);
  file.replace(at, placeholder.size() * 2, Utf16Le(forged));
  WriteBytes(dir / "a.EXE", file);

  const ProcessResult r = Mlxkit(dir, {"inspect", "a.EXE"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Line(r.out, "  FileDescription"),
            "  FileDescription: xy\\nsigned: yes\\nconsistent: yes\\x1b[")
      << r.out;
  EXPECT_EQ(Line(r.out, "signed"), "signed: no") << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// Two names that differ only in bytes that are not UTF-8: "file" shows both
// with U+FFFD, "file_hex" tells them apart and names the file again.
TEST(InspectReport, JsonNameThatIsNotUtf8RoundTrips) {
  const fs::path dir = ScratchDir();
  CompileBranded(dir, "Tool");
  const std::string program = ReadBytes(dir / "a.EXE");
  std::vector<std::string> shown;
  for (const std::string name : {"\x95\x5c.EXE", "\x96\x5c.EXE"}) {
    SCOPED_TRACE(name);
    WriteBytes(dir / name, program);
    const ProcessResult r = Mlxkit(dir, {"inspect", "--json", name});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto report = nlohmann::json::parse(r.out);
    ASSERT_TRUE(report.contains("file_hex")) << r.out;
    const std::string hex = report["file_hex"];
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    EXPECT_EQ(bytes, name);
    EXPECT_EQ(ReadBytes(dir / bytes), program);
    shown.push_back(report["file"]);
  }
  EXPECT_EQ(shown[0], shown[1]);  // the reason for file_hex
}

}  // namespace
}  // namespace mlx::test
