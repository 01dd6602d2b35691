// A program compiled by mlxkit with every resource option, under Wine: the
// version resource as VerQueryValueA gives it, the icons as the icon group,
// ExtractIconExA and LoadImageA find them, the program still starts the fixture
// interpreter, mlxkit32.exe /R recovers the script, and winedump reads the
// file without complaint.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "command_runner.h"
#include "icon_fixtures.h"
#include "wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using mlx::res_test::Bitmap;
using namespace winetest;

// The interpreter's record and the /R recovery are both compared with these bytes exactly, so the
// CRLF endings and the non-ASCII bytes must come through compiling, running and recovering
// unchanged.
const char kScript[] = "echo \x93\xfa\x96\x7b\r\nexit 3\r\n";  // a line in Japanese, CRLF ends

// prog/tool.EXE compiled with every option; the manifest file's size.
struct Branded {
  // The compiler's working directory, so the relative file names in its arguments resolve here.
  fs::path dir;
  fs::path program;
  // The byte count of the manifest as written, which resinfo's Manifest= line must report.
  size_t manifest_size = 0;
};

// Writes the script, a three-image icon and a manifest into a fresh prog directory, then runs the
// real mlxkit compile with every branding option. A failed compile is only recorded with EXPECT,
// so each test goes on and fails on what it reads back.
Branded Compile() {
  Branded b;
  b.dir = winetest::ScratchDir() / "prog";
  fs::create_directories(b.dir);
  b.program = b.dir / "tool.EXE";
  winetest::WriteFile(b.dir / "tool.mxs", kScript);
  // These go in as icons 1, 2 and 3 in this order, as the IconGroup2000 line expects. Only the
  // 4-bit image shows "16 colours", because IcoFile writes a colour count for 4-bit entries only.
  const auto ico = mlx::res_test::IcoFile({Bitmap(48, 48, 32), Bitmap(32, 32, 8), Bitmap(16, 16, 4)});
  winetest::WriteFile(b.dir / "tool.ico", std::string(ico.begin(), ico.end()));
  const std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
      "<trustInfo xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges>\n"
      "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
      "</requestedPrivileges></security></trustInfo>\n</assembly>\n";
  winetest::WriteFile(b.dir / "tool.manifest", manifest);
  b.manifest_size = manifest.size();
  // No -o is given, but the tests read b.program, so the output is expected as tool.EXE beside the
  // script.
  const mlx::test::ProcessResult r = mlx::test::RunCommand(
      {.program = MLXKIT_REAL,
       .args = {"compile", "--icon", "tool.ico", "--file-version", "2.1.0.7", "--product-version",
                "2.1.0.0", "--product-name", "表ツール", "--company", "Example Works",
                "--description", "表示のテスト", "--copyright", "(C) 2026 Example Works",
                "--original-filename", "tool.exe", "--manifest", "tool.manifest", "tool.mxs"},
       .cwd = b.dir});
  EXPECT_EQ(r.status, 0) << r.err;
  return b;
}

TEST(BrandingWine, WindowsReadsTheVersionStringsAndIcons) {
  const Branded b = Compile();
  const fs::path out = winetest::ScratchDir() / "resinfo.txt";
  // The fixture is handed Wine paths, quoted, for the program to inspect and for the file it
  // writes its findings to.
  const winetest::Result result = winetest::Execute(
      {.program = CrossBin() / "fixtures" / "resinfo.exe",
       .tail = Quoted(WinPath(b.program)) + " " + Quoted(WinPath(out))});
  ASSERT_EQ(result.exit_code, 0) << winetest::Describe(result);
  const std::string want = Cp932(
      "FileVersionMS=0x00020001\n"
      "FileVersionLS=0x00000007\n"
      "ProductVersionMS=0x00020001\n"
      "ProductVersionLS=0x00000000\n"
      "FileFlags=0x00000000\n"
      "FileOS=0x00040004\n"
      "FileType=0x00000001\n"
      "Translation=041104B0\n"
      "CompanyName=Example Works\n"
      "FileDescription=表示のテスト\n"
      "FileVersion=2.1.0.7\n"
      "LegalCopyright=(C) 2026 Example Works\n"
      "OriginalFilename=tool.exe\n"
      "ProductName=表ツール\n"
      "ProductVersion=2.1.0.0\n"
      "ExtractIconEx=1 groups, large 32x32, small 16x16\n"
      "IconGroup2000=1:48x48,0 colours,32 bits,present 2:32x32,0 colours,8 bits,present "
      "3:16x16,16 colours,4 bits,present\n"
      "LoadImage=16:16x16 32:32x32 48:48x48\n"
      "Manifest=" + std::to_string(b.manifest_size) + " bytes\n");
  // value_or("missing") turns an absent output file into a failed comparison instead of an
  // exception.
  EXPECT_TRUE(winetest::SameBytes(want, winetest::ReadFile(out).value_or("missing")));
}

TEST(BrandingWine, ProgramStillRunsTheInterpreterAndRecompiles) {
  const Branded b = Compile();
  // PATH below is cut down to the Wine system directories, so this copy beside the program is the
  // interpreter the program can reach.
  fs::copy_file(CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE", b.dir / "MARLIX32.EXE");
  const fs::path record_path = winetest::ScratchDir() / "record.txt";
  const winetest::Result ran = winetest::Execute(
      {.program = b.program,
       .tail = "a b",
       .env = {{"MLX_FIXTURE_RECORD", WinPath(record_path)},
               {"PATH", "C:\\windows\\system32;C:\\windows"}}});
  EXPECT_EQ(ran.exit_code, 0);
  // An empty list means no message box may appear while the program runs.
  winetest::ExpectBoxes(ran, {});
  const auto record = mlx::launcher_test::ReadRecord(record_path);
  // ASSERT stops the test here, because record->at below would throw on an empty or absent record.
  ASSERT_TRUE(record.has_value() && !record->empty()) << "the interpreter did not run";
  EXPECT_EQ(record->at("status"), "ok");
  EXPECT_TRUE(winetest::SameBytes(kScript, record->at("script")));
  EXPECT_TRUE(winetest::SameBytes("a b", record->at("arguments")));

  // The script is removed, so the tool.MXS read below can only have come from the program's
  // resources.
  fs::remove(b.dir / "tool.mxs");
  const winetest::Result back = winetest::Execute(
      {.program = CrossBin() / "mlxkit32.exe", .tail = "/S /R tool.EXE", .cwd = b.dir});
  EXPECT_EQ(back.exit_code, 0);
  winetest::ExpectBoxes(back, {});
  EXPECT_TRUE(winetest::SameBytes(kScript, winetest::ReadFile(b.dir / "tool.MXS").value_or("")));
}

TEST(BrandingWine, WinedumpReadsTheProgram) {
  const Branded b = Compile();
  const mlx::test::ProcessResult dump =
      mlx::test::RunCommand({.program = "/usr/bin/winedump",
                             .args = {"-j", "resource", b.program.string()},
                             .cwd = b.dir});
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.err, "");
  // Three ICON entries, one GROUP_ICON named 07d0 (2000), one VERSION and one RT_MANIFEST, all in
  // language 0411.
  for (const char* line :
       {"  ICON Name=0001 Language=0411:\n", "  ICON Name=0002 Language=0411:\n",
        "  ICON Name=0003 Language=0411:\n", "  GROUP_ICON Name=07d0 Language=0411:\n",
        "  VERSION Name=0001 Language=0411:\n", "  RT_MANIFEST Name=0001 Language=0411:\n",
        "Done dumping "}) {
    EXPECT_NE(dump.out.find(line), std::string::npos) << "no line " << line;
  }
  // The headers, dumped whole, name no fault.
  const mlx::test::ProcessResult headers =
      mlx::test::RunCommand(
      {.program = "/usr/bin/winedump", .args = {b.program.string()}, .cwd = b.dir});
  EXPECT_EQ(headers.status, 0);
  EXPECT_EQ(headers.err, "");
  // The first letter of each fragment is left off, so both capitalisations match: "rror" catches
  // "Error" and "error", and "ad " catches "Bad " and "bad ".
  for (const char* fault : {"rror", "nvalid", "ad ", "orrupt", "utside"})
    EXPECT_EQ(headers.out.find(fault), std::string::npos) << fault << " in\n" << headers.out;
}

}  // namespace
