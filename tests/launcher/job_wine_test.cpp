// A compiled program and its interpreter end together under Wine: the
// launcher holds the interpreter in a job that ends it when the launcher is
// ended, lets what the interpreter starts leave that job, and still runs
// inside a job of its caller. job_probe.exe (the cross build's helper) does
// the Windows side and reports through its exit code.
#include <filesystem>
#include <map>
#include <string>

#include "wine_support.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using mlx::launcher_test::MakeCompiledProgram;
using mlx::launcher_test::ReadBytes;
using mlx::launcher_test::ReadRecord;
using mlx::launcher_test::WriteBytes;
using winetest::CrossBin;
using winetest::WinPath;

const std::string kScript = "echo job\r\n";

fs::path Probe() { return CrossBin() / "fixtures" / "job_probe.exe"; }

// A compiled program with the fixture interpreter beside it, in `dir`.
fs::path MakeProgram(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path program = dir / "p.EXE";
  WriteBytes(program, MakeCompiledProgram(ReadBytes(CrossBin() / "mlxstb32.exe"), kScript, ""));
  fs::copy_file(CrossBin() / "fixtures" / "v1_10" / "MARLIX32.EXE", dir / "MARLIX32.EXE",
                fs::copy_options::overwrite_existing);
  return program;
}

std::string EndResult(int code) {
  static const std::map<int, std::string> kMeaning = {
      {0, "ended together, the interpreter's child lived on"},
      {10, "the compiled program could not be started"},
      {11, "the interpreter's child never reported"},
      {12, "the interpreter or its child could not be opened"},
      {13, "the interpreter's child is held in a job"},
      {14, "the interpreter ran on after its program was ended"},
      {15, "the interpreter's child ended with the program"},
      {16, "the interpreter's child did not end as released"},
  };
  const auto it = kMeaning.find(code);
  return std::to_string(code) + ": " + (it == kMeaning.end() ? "unexpected" : it->second);
}

TEST(JobWine, EndingTheProgramEndsTheInterpreterButNotWhatItStarted) {
  ASSERT_TRUE(fs::exists(Probe())) << "build the cross preset first: " << Probe();
  const fs::path dir = winetest::ScratchDir() / "end";
  const fs::path program = MakeProgram(dir);
  const fs::path record = dir / "record.txt";
  const winetest::Result r =
      winetest::Execute({.program = Probe(),
                         .tail = "end " + WinPath(program),
                         .cwd = dir,
                         .env = {{"MLX_FIXTURE_RECORD", WinPath(record)}},
                         // Beyond the probe's own bounds, so that it reports.
                         .timeout_ms = 300000});
  EXPECT_EQ(EndResult(r.exit_code), EndResult(0)) << winetest::Describe(r);
  const auto fields = ReadRecord(record);
  ASSERT_TRUE(fields.has_value() && !fields->empty()) << "the interpreter did not run";
  EXPECT_EQ(fields->at("status"), "ok");
}

// The caller's job allows no breakaway; where jobs nest the interpreter's job
// goes inside it, elsewhere the interpreter runs in the caller's job alone.
// Either way the run is the plain one: the same command line, the exit code
// passed on.
TEST(JobWine, RunsInsideAJobOfItsCaller) {
  ASSERT_TRUE(fs::exists(Probe())) << "build the cross preset first: " << Probe();
  const fs::path dir = winetest::ScratchDir() / "nest";
  const fs::path program = MakeProgram(dir);
  const fs::path record = dir / "record.txt";
  const winetest::Result r =
      winetest::Execute({.program = Probe(),
                         .tail = "nest " + WinPath(program) + " a b",
                         .cwd = dir,
                         .env = {{"MLX_FIXTURE_RECORD", WinPath(record)},
                                 {"MLX_FIXTURE_EXIT", "0x1234"}}});
  EXPECT_EQ(r.exit_code, 0x1234) << winetest::Describe(r);
  winetest::ExpectBoxes(r, {});
  const auto fields = ReadRecord(record);
  ASSERT_TRUE(fields.has_value() && !fields->empty()) << "the interpreter did not run";
  EXPECT_TRUE(winetest::SameBytes(
      WinPath(dir / "MARLIX32.EXE") + " " + WinPath(program) + " a b", fields->at("command_line")));
  EXPECT_EQ(fields->at("status"), "ok");
}

}  // namespace
