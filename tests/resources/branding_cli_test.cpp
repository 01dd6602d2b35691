// compile's resource options and inspect's resource report: the grammar,
// the real mlxkit run as a process (its 32-bit template is the cross
// build's) with what it wrote read by Debian's pefile (pe_facts.py), and the
// report of a branded program read in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_runner.h"
#include "icon_fixtures.h"
#include "mlxkit/command/arguments.h"
#include "mlxkit/command/program_report.h"
#include "packaging/format.h"
#include "packaging/resources/resource_writer.h"

namespace {

namespace fs = std::filesystem;
using mlx::res_test::Bitmap;
using mlx::res_test::Bytes;
using mlx::res_test::IcoFile;
using mlx::test::ProcessResult;

// Copies the fixture's bytes into a std::string, the form the scratch-file writes below use.
std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Puts a program name in front as argv[0], so each test lists only the arguments after it; argc
// counts that name too.
mlx::kit::ParsedArguments Parse(const std::vector<const char*>& args) {
  std::vector<const char*> argv{"mlxkit"};
  argv.insert(argv.end(), args.begin(), args.end());
  return mlx::kit::ParseArguments(static_cast<int>(argv.size()), argv.data());
}

// One of each resource option, in both the separate and the --name=value spellings, with the input
// last; each value must come back as the same text.
TEST(BrandingArguments, ReadsEveryOption) {
  const auto p = Parse({"compile", "--icon", "a.ico", "--file-version=1.2.3.4",
                        "--product-version", "1.2", "--product-name", "P", "--company=C",
                        "--description", "D", "--copyright", "(c)", "--original-filename",
                        "o.exe", "--language", "0x0409", "--manifest", "m.xml", "--32", "a.mxs"});
  ASSERT_TRUE(p.ok) << p.error;
  const mlx::kit::BrandingOptions& b = p.invocation.branding;
  EXPECT_TRUE(b.Any());
  EXPECT_STREQ(b.icon, "a.ico");
  EXPECT_STREQ(b.file_version, "1.2.3.4");
  EXPECT_STREQ(b.product_version, "1.2");  // checked when used
  EXPECT_STREQ(b.product_name, "P");
  EXPECT_STREQ(b.company, "C");
  EXPECT_STREQ(b.description, "D");
  EXPECT_STREQ(b.copyright, "(c)");
  EXPECT_STREQ(b.original_filename, "o.exe");
  EXPECT_STREQ(b.language, "0x0409");
  EXPECT_STREQ(b.manifest, "m.xml");
  EXPECT_FALSE(b.require_admin);
  EXPECT_STREQ(p.invocation.input, "a.mxs");

  // --require-admin after the input shows that options are read on either side of it; with no
  // resource option at all, Any() is false.
  const auto admin = Parse({"compile", "a.mxs", "--require-admin"});
  ASSERT_TRUE(admin.ok);
  EXPECT_TRUE(admin.invocation.branding.require_admin);
  EXPECT_FALSE(Parse({"compile", "a.mxs"}).invocation.branding.Any());

  const auto json = Parse({"inspect", "--json", "a.exe"});
  ASSERT_TRUE(json.ok);
  EXPECT_TRUE(json.invocation.json);
}

// Each row must fail with exactly this message: resource options with --16 in either order,
// --manifest together with --require-admin, an option twice, an empty or missing value, and
// options under commands that do not take them.
TEST(BrandingArguments, UsageErrors) {
  const struct {
    std::vector<const char*> args;
    const char* error;
  } rows[] = {
      {{"compile", "--16", "--icon", "a.ico", "a.mxs"},
       "--icon, --file-version and the other resource options are for the 32-bit template; "
       "not with --16"},
      {{"compile", "--require-admin", "a.mxs", "--16"},
       "--icon, --file-version and the other resource options are for the 32-bit template; "
       "not with --16"},
      {{"compile", "--manifest", "m.xml", "--require-admin", "a.mxs"},
       "give one of --manifest and --require-admin"},
      {{"compile", "--icon", "a.ico", "--icon=b.ico", "a.mxs"}, "option '--icon' given twice"},
      {{"compile", "--company=", "a.mxs"}, "option '--company' needs a non-empty value"},
      {{"compile", "a.mxs", "--file-version"}, "option '--file-version' needs a value"},
      {{"recompile", "--icon", "a.ico", "a.EXE"}, "unknown option '--icon' for recompile"},
      {{"inspect", "--company", "C", "a.EXE"}, "unknown option '--company' for inspect"},
      {{"compile", "--json", "a.mxs"}, "unknown option '--json' for compile"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.error);
    const auto p = Parse(row.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, row.error);
  }
}

// ---- The command --------------------------------------------------------------

const std::string kScript = "echo \x95\x5C\r\nexit\r\n";

// What Debian's pefile, a reader that is not ours, finds in `program`
// (pe_facts.py); null when it cannot say.
nlohmann::json PeFacts(const fs::path& program) {
  // Runs pe_facts.py under the build's Python, passing an absolute path because no working
  // directory is set; a nonzero exit is recorded as a failure, but parsing still goes on.
  const ProcessResult r = mlx::test::RunCommand(
      {.program = MLX_PYTHON3, .args = {MLX_PE_FACTS, fs::absolute(program).string()}, .cwd = {}});
  EXPECT_EQ(r.status, 0) << r.err;
  // Output that is not JSON becomes a discarded value instead of a throw, so is_object() fails on
  // it.
  return nlohmann::json::parse(r.out, nullptr, false);
}

class BrandingCommand : public ::testing::Test {
 protected:
  // Each test gets a fresh directory with the script, a two-image icon (32x32 at 8 bits, 16x16 at
  // 4 bits) and a small well-formed manifest, all named by relative path.
  void SetUp() override {
    dir_ = mlx::test::ScratchDir();
    mlx::test::WriteBytes(dir_ / "tool.mxs", kScript);
    mlx::test::WriteBytes(dir_ / "tool.ico", AsString(IcoFile({Bitmap(32, 32, 8), Bitmap(16, 16, 4)})));
    mlx::test::WriteBytes(dir_ / "app.manifest", "<assembly><x/></assembly>");
  }

  // The real mlxkit runs with the scratch directory as its working directory, so relative inputs
  // and the output tool.EXE are found and written there.
  ProcessResult Run(std::vector<std::string> args) {
    return mlx::test::RunCommand({.program = MLXKIT_REAL, .args = std::move(args), .cwd = dir_});
  }

  fs::path dir_;
};

TEST_F(BrandingCommand, CompilesWithEveryOptionAndRecompiles) {
  const ProcessResult r = Run({"compile", "--icon", "tool.ico", "--file-version", "2.0.0.1",
                         "--product-version", "2.0.0.0", "--product-name", "ツール",
                         "--company", "Example", "--description", "A tool", "--copyright",
                         "© 2026 Example", "--original-filename", "tool.exe", "--language",
                         "0x0409", "--manifest", "app.manifest", "tool.mxs"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Success is reported on standard error, naming the output tool.EXE.
  EXPECT_EQ(r.err, "mlxkit: コンパイル完了(tool.EXE)\n");

  // What a reader that is not ours finds: the resources the options asked
  // for, the template's other sections as they were, behind the sections
  // the script and the trailer, and the checksum of the changed template
  // (the head in front of the script, as for a template without resources
  // of its own).
  const nlohmann::json facts = PeFacts(dir_ / "tool.EXE");
  ASSERT_TRUE(facts.is_object());
  EXPECT_EQ(facts["file_version"], "2.0.0.1");
  EXPECT_EQ(facts["product_version"], "2.0.0.0");
  // 0x0409 comes from --language and 0x04b0 is code page 1200; together they name the single
  // string table 040904B0.
  EXPECT_EQ(facts["translations"], nlohmann::json::array({"0x0409 0x04b0"}));
  ASSERT_EQ(facts["string_tables"].size(), 1u) << facts.dump(1);
  const nlohmann::json& strings = facts["string_tables"]["040904B0"];
  EXPECT_EQ(strings["ProductName"], "ツール");
  EXPECT_EQ(strings["CompanyName"], "Example");
  EXPECT_EQ(strings["FileDescription"], "A tool");
  EXPECT_EQ(strings["LegalCopyright"], "© 2026 Example");
  EXPECT_EQ(strings["OriginalFilename"], "tool.exe");
  EXPECT_EQ(strings["FileVersion"], "2.0.0.1");
  EXPECT_EQ(strings["ProductVersion"], "2.0.0.0");
  EXPECT_EQ(facts["icons"], nlohmann::json::parse(R"([{"width": 32, "height": 32, "bits": 8},
                                                      {"width": 16, "height": 16, "bits": 4}])"));
  EXPECT_EQ(facts["icon_images"], 2);
  EXPECT_EQ(facts["manifests"], nlohmann::json::array({"<assembly><x/></assembly>"}));
  // erase returns how many keys it removed, so 1 proves each file had a .rsrc entry before the
  // remaining sections are compared.
  nlohmann::json sections = facts["sections"];
  nlohmann::json template_sections = PeFacts(MLX_TEMPLATE32)["sections"];
  ASSERT_EQ(sections.erase(".rsrc"), 1u) << facts.dump(1);
  ASSERT_EQ(template_sections.erase(".rsrc"), 1u);
  EXPECT_EQ(sections, template_sections) << "a section other than the resources changed";

  const std::string program = mlx::test::ReadBytes(dir_ / "tool.EXE");
  // overlay_offset is where pefile finds the image's end; the file must be exactly that head, the
  // script and the trailer.
  ASSERT_TRUE(facts["overlay_offset"].is_number_unsigned()) << facts.dump(1);
  const auto head = facts["overlay_offset"].get<size_t>();
  ASSERT_EQ(program.size(), head + kScript.size() + mlx::kTrailerSize);
  EXPECT_EQ(program.substr(head, kScript.size()), kScript);
  // The trailer is the last 64 bytes; its body offset and length must point back at exactly the
  // script.
  const auto* trailer = reinterpret_cast<const uint8_t*>(program.data() + program.size() - 64);
  EXPECT_EQ(mlx::TrailerBodyOffset(trailer), head);
  EXPECT_EQ(mlx::TrailerBodyLength(trailer), kScript.size());
  // The head is read alone: its stored checksum must equal the whole file's and match what pefile
  // computes for the head, so the checksum covers neither script nor trailer.
  mlx::test::WriteBytes(dir_ / "head.exe", program.substr(0, head));
  const nlohmann::json head_facts = PeFacts(dir_ / "head.exe");
  EXPECT_EQ(head_facts["checksum"], facts["checksum"]);
  EXPECT_EQ(head_facts["computed_checksum"], head_facts["checksum"]);

  // With the source deleted, recompile must rebuild it byte for byte from the program alone, under
  // the name tool.MXS.
  fs::remove(dir_ / "tool.mxs");
  const ProcessResult back = Run({"recompile", "tool.EXE"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(mlx::test::ReadBytes(dir_ / "tool.MXS"), kScript);
}

// Given no --product-version or --language, the report must show the product version copied from
// the file version and the table 041104B0 with language 0x0411.
TEST_F(BrandingCommand, InspectShowsTheResources) {
  ASSERT_EQ(Run({"compile", "--icon", "tool.ico", "--file-version", "2.0.0.1", "--company",
                 "Example", "--require-admin", "tool.mxs"})
                .status,
            0);
  const ProcessResult text = Run({"inspect", "tool.EXE"});
  EXPECT_EQ(text.status, 0) << text.err;
  // Substring checks: the template line may carry more after its opening, and the order of lines
  // is not fixed.
  for (const char* line :
       {"template: 5010 (mlxstb32.exe, ", "icons: 32x32 8-bit, 16x16 4-bit\n",
        "file version: 2.0.0.1\n", "product version: 2.0.0.1\n", "version strings: 041104B0\n",
        "  CompanyName: Example\n", "  FileVersion: 2.0.0.1\n", "  ProductVersion: 2.0.0.1\n",
        "manifest: requireAdministrator\n", "consistent: yes"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << "no line " << line << " in\n" << text.out;
  }
  EXPECT_NE(text.out.find("), with resources of its own: "), std::string::npos) << text.out;

  const ProcessResult json = Run({"inspect", "--json", "tool.EXE"});
  EXPECT_EQ(json.status, 0);
  const auto report = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_FALSE(report.is_discarded()) << json.out;
  EXPECT_EQ(report["file"], "tool.EXE");
  EXPECT_EQ(report["template"]["id"], 5010);
  EXPECT_EQ(report["template"]["own_resources"], true);
  EXPECT_EQ(report["trailer"], true);
  EXPECT_EQ(report["body_length"], kScript.size());
  EXPECT_EQ(report["protected"], false);
  EXPECT_EQ(report["version_check"], "accepted");
  EXPECT_EQ(report["consistent"], true);
  const auto& res = report["resources"];
  ASSERT_EQ(res["icons"].size(), 2u);
  EXPECT_EQ(res["icons"][0]["width"], 32);
  EXPECT_EQ(res["icons"][0]["bits"], 8);
  EXPECT_EQ(res["version"]["file_version"], "2.0.0.1");
  EXPECT_EQ(res["version"]["table"], "041104B0");
  EXPECT_EQ(res["version"]["strings"]["CompanyName"], "Example");
  EXPECT_EQ(res["version"]["translations"][0]["language"], "0x0411");
  EXPECT_EQ(res["version"]["translations"][0]["code_page"], 1200);
  EXPECT_EQ(res["manifest"], true);
  EXPECT_EQ(res["execution_level"], "requireAdministrator");

  // A file that is no program: no resources, and nulls for the trailer.
  mlx::test::WriteBytes(dir_ / "plain.txt", "just text");
  const ProcessResult plain = Run({"inspect", "--json", "plain.txt"});
  // Exit status 1 still prints a JSON report, with nulls where no program structure was found and
  // trailer false.
  EXPECT_EQ(plain.status, 1);
  const auto none = nlohmann::json::parse(plain.out, nullptr, false);
  ASSERT_FALSE(none.is_discarded()) << plain.out;
  EXPECT_TRUE(none["resources"].is_null());
  EXPECT_TRUE(none["template"].is_null());
  EXPECT_TRUE(none["body_offset"].is_null());
  EXPECT_EQ(none["trailer"], false);
}

// Each refusal must leave the directory exactly as it was: no new output or leftover file, and the
// earlier tool.EXE unchanged.
TEST_F(BrandingCommand, RefusalsWriteNothing) {
  // Six bytes of icon directory header whose image count is zero.
  mlx::test::WriteBytes(dir_ / "bad.ico", std::string("\0\0\1\0\0\0", 6));
  mlx::test::WriteBytes(dir_ / "bad.manifest", "<assembly>");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* message;
  } rows[] = {
      {{"--icon", "bad.ico"}, 1, "mlxkit: bad.ico: the icon file holds no image\n"},
      {{"--icon", "missing.ico"},
       1,
       "mlxkit: cannot read the icon file missing.ico: No such file or directory\n"},
      {{"--manifest", "bad.manifest"},
       1,
       "mlxkit: bad.manifest: the manifest is not well-formed XML: no element found at line 1, "
       "column 11\n"},
      {{"--file-version", "1.2.3"},
       1,
       "mlxkit: file version \"1.2.3\" is not four numbers of at most 65535 (A.B.C.D)\n"},
      {{"--product-version", "1.2.3.70000"},
       1,
       "mlxkit: product version \"1.2.3.70000\" is not four numbers of at most 65535 (A.B.C.D)\n"},
      {{"--description", std::string(300, 'x')},
       1,
       "mlxkit: description is 300 UTF-16 code units long, more than 256 (a character above "
       "U+FFFF takes two)\n"},
      {{"--language", "en"},
       1,
       "mlxkit: language \"en\" is not a language id (1 to 0xFFFF, e.g. 0x0411)\n"},
      // The icon and the manifest are kept from being written over.
      {{"--icon", "tool.ico", "-o", "tool.ico"},
       1,
       "mlxkit: 作成元と作成先が同じファイル名のため処理を行なえません.\n"},
      {{"--manifest", "app.manifest", "-o", "./app.manifest"},
       1,
       "mlxkit: 作成元と作成先が同じファイル名のため処理を行なえません.\n"},
      {{"--16", "--company", "C"},
       2,
       "mlxkit: --icon, --file-version and the other resource options are for the 32-bit "
       "template; not with --16\nTry 'mlxkit --help'.\n"},
  };
  // An earlier output stays as it was.
  mlx::test::WriteBytes(dir_ / "tool.EXE", "earlier output");
  const auto before = mlx::test::Snapshot(dir_);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    std::vector<std::string> args{"compile"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("tool.mxs");
    // The command is always compile with the row's options and tool.mxs; only the --16 row fails
    // in parsing, with status 2 and the --help hint.
    const ProcessResult r = Run(args);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, row.message);
    EXPECT_EQ(mlx::test::Snapshot(dir_), before);
  }
}

// ---- The report in process ------------------------------------------------------

TEST(BrandingReport, FindsTheTemplateUnderItsOwnResources) {
  // Builds programs in process from the 32-bit template and asks InspectProgram whether each head
  // matches it.
  const Bytes t32 = mlx::res_test::ReadFileBytes(MLX_TEMPLATE32);
  ASSERT_FALSE(t32.empty());
  const mlx::kit::LauncherTemplate templates[] = {{5010, "mlxstb32.exe", t32.data(), t32.size()}};
  mlx::res::Branding b;
  b.company = "Example";
  Bytes head;
  std::string error;
  // head becomes the template rewritten with resources from b, whose only field set is company.
  ASSERT_TRUE(mlx::res::WriteResources(t32, b, head, error)) << error;
  // Lays out launcher, script, then a 64-byte trailer whose body offset is the launcher's size and
  // body length the script's.
  const auto program_of = [](const Bytes& launcher) {
    Bytes file = launcher;
    file.insert(file.end(), kScript.begin(), kScript.end());
    uint8_t trailer[64] = {};
    mlx::PackagingSettings settings;
    mlx::BuildTrailer(trailer, settings, static_cast<uint32_t>(launcher.size()));
    mlx::SetTrailerBodyLength(trailer, static_cast<uint32_t>(kScript.size()));
    file.insert(file.end(), trailer, trailer + 64);
    return file;
  };
  // found: the head is matched to the template; own: it is seen as carrying resources of its own.
  // One flipped byte must lose the match.
  const struct {
    const char* what;
    Bytes file;
    bool found;
    bool own;
  } rows[] = {
      {"the template as built", program_of(t32), true, false},
      {"with resources of its own", program_of(head), true, true},
      {"a code byte changed", program_of([&] { Bytes h = head; h[0x400] ^= 1; return h; }()),
       false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto& f = row.file;
    // The trailer passed is the last 64 bytes; every row, even the changed one, must still read as
    // consistent and with resources.
    const auto r = mlx::kit::InspectProgram(f.size(), f, f.data() + f.size() - 64, templates);
    EXPECT_EQ(r.head_template != nullptr, row.found);
    EXPECT_EQ(r.own_resources, row.own);
    EXPECT_TRUE(r.consistent);
    EXPECT_TRUE(r.has_resources);
  }
}

}  // namespace
