// mlxkit against mlxkit32.exe under Wine: the same script and password give
// the same compiled program byte for byte, for each launcher template the
// cross build has made, and each command recompiles what the other wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_runner.h"
#include "operation_fixtures.h"
#include "packaging/format.h"
#include "winetest.h"

namespace {

namespace fs = std::filesystem;
using mlx::test::ReadBytes;
using mlx::test::WriteBytes;

struct TemplateRow {
  const char* windows_option;  // mlxkit32.exe
  const char* option;          // mlxkit
  const char* file;            // the launcher in the cross build
};

constexpr TemplateRow k32 = {"/32", "--32", "mlxstb32.exe"};
constexpr TemplateRow k16 = {"/16", "--16", "MLXSTB.EXE"};

// A small script with Japanese (CP932, 表 = 95 5C) and CRLF ends, and one
// over several 16 KiB chunks with every byte value.
std::vector<std::string> Scripts() {
  const mlx::test::Bytes big = mlx::test::SampleScript(50000, 3);
  return {"echo \x95\x5C\x8E\xA6\r\nexit\r\n", std::string(big.begin(), big.end())};
}

// Passwords as bytes: none, ASCII, and CP932 double-byte characters with a
// 0x5C trail byte and a blank inside.
const char* const kPasswords[] = {"", "secret", "\x95\x5C\x83\x41 x"};

// mlxkit32.exe /S [option] <name> [password], in `dir`.
void RunWindows(const fs::path& dir, const std::string& options, const std::string& name,
                const std::string& password) {
  const std::string tail = "/S " + options + " " + name + (password.empty() ? "" : " " + password);
  const winetest::Result r = winetest::Execute(
      {.program = winetest::CrossBin() / "mlxkit32.exe", .tail = tail, .cwd = dir});
  ASSERT_TRUE(r.started) << winetest::Describe(r);
  ASSERT_EQ(r.exit_code, 0);
  winetest::ExpectBoxes(r, {});
}

// mlxkit <command> [option] [--password-file pw] <name>, in `dir`.
void RunNative(const fs::path& dir, const std::string& command, const std::string& option,
               const std::string& name, const std::string& password) {
  std::vector<std::string> args{command};
  if (!option.empty()) args.push_back(option);
  if (!password.empty()) {
    WriteBytes(dir / "pw.txt", password + "\n");
    args.insert(args.end(), {"--password-file", "pw.txt"});
  }
  args.push_back(name);
  const mlx::test::ProcessResult r =
      mlx::test::RunCommand({.program = MLXKIT_REAL, .args = args, .cwd = dir});
  ASSERT_EQ(r.status, 0) << r.err;
}

bool IsCompiledProgram(const std::string& bytes, size_t script_size) {
  return bytes.size() > script_size + mlx::kTrailerSize && bytes.ends_with("MXHDR");
}

// Every cross build makes both launchers, and both compilers carry them.
void RequireBuilt(const TemplateRow& row) {
  ASSERT_TRUE(fs::exists(winetest::CrossBin() / "mlxkit32.exe"));
  ASSERT_TRUE(fs::exists(winetest::CrossBin() / row.file))
      << row.file << " is not in the cross build";
}

void CheckSameBytes(const TemplateRow& row) {
  for (const auto& script : Scripts()) {
    for (const char* password : kPasswords) {
      SCOPED_TRACE(testing::Message() << script.size() << "-byte script, password \""
                                      << winetest::Show(password) << "\"");
      const fs::path windows = mlx::test::FreshDir(winetest::ScratchDir(), "windows");
      const fs::path native = mlx::test::FreshDir(winetest::ScratchDir(), "native");
      WriteBytes(windows / "hello.mxs", script);
      WriteBytes(native / "hello.mxs", script);
      RunWindows(windows, row.windows_option, "hello.mxs", password);
      RunNative(native, "compile", row.option, "hello.mxs", password);
      const std::string want = ReadBytes(windows / "hello.EXE");
      ASSERT_TRUE(IsCompiledProgram(want, script.size())) << "mlxkit32.exe wrote no program";
      EXPECT_TRUE(winetest::SameBytes(want, ReadBytes(native / "hello.EXE")));
    }
  }
}

void CheckEachReadsTheOther(const TemplateRow& row) {
  for (const auto& script : Scripts()) {
    SCOPED_TRACE(testing::Message() << script.size() << "-byte script");
    const std::string password = "\x95\x5C\x83\x41 x";
    // mlxkit32.exe compiles, mlxkit recompiles.
    fs::path dir = mlx::test::FreshDir(winetest::ScratchDir(), "to_native");
    WriteBytes(dir / "hello.mxs", script);
    RunWindows(dir, row.windows_option, "hello.mxs", password);
    fs::remove(dir / "hello.mxs");
    RunNative(dir, "recompile", "", "hello.EXE", password);
    EXPECT_TRUE(winetest::SameBytes(script, ReadBytes(dir / "hello.MXS")));

    // mlxkit compiles, mlxkit32.exe recompiles.
    dir = mlx::test::FreshDir(winetest::ScratchDir(), "to_windows");
    WriteBytes(dir / "hello.mxs", script);
    RunNative(dir, "compile", row.option, "hello.mxs", password);
    fs::remove(dir / "hello.mxs");
    RunWindows(dir, "/R", "hello.EXE", password);
    EXPECT_TRUE(winetest::SameBytes(script, ReadBytes(dir / "hello.MXS")));
  }
}

TEST(MlxkitWine, SameBytesAsTheWindowsCompiler32) {
  RequireBuilt(k32);
  if (!HasFatalFailure()) CheckSameBytes(k32);
}

TEST(MlxkitWine, SameBytesAsTheWindowsCompiler16) {
  RequireBuilt(k16);
  if (!HasFatalFailure()) CheckSameBytes(k16);
}

TEST(MlxkitWine, EachRecompilesWhatTheOtherWrote32) {
  RequireBuilt(k32);
  if (!HasFatalFailure()) CheckEachReadsTheOther(k32);
}

TEST(MlxkitWine, EachRecompilesWhatTheOtherWrote16) {
  RequireBuilt(k16);
  if (!HasFatalFailure()) CheckEachReadsTheOther(k16);
}

}  // namespace
