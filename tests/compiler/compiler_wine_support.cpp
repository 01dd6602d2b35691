// Helpers of mlxkit32.exe's Wine tests (see compiler_wine_support.h).
#include "compiler_wine_support.h"

#include "operation_fixtures.h"
#include "winetest.h"

namespace mlx::compiler_test {

// The compiler built by the cross build, in its output directory.
std::filesystem::path Compiler() { return winetest::CrossBin() / "mlxkit32.exe"; }

// The message is converted to CP932 and the path is added in parentheses unchanged. For example,
// "コンパイル完了" with "hello.EXE" gives the CP932 message followed by "(hello.EXE)".
std::string PathText(const char* message, const std::string& cp932_path) {
  return winetest::Cp932(message) + "(" + cp932_path + ")";
}

// Reads the built launcher from disk and lays out the script and password with ReferenceProgram.
// The result is returned as a string so it compares directly with files read back.
std::string ExpectedProgram(const std::string& script, const std::string& password,
                            const char* launcher_name) {
  const std::string launcher = mlx::test::ReadBytes(winetest::CrossBin() / launcher_name);
  const mlx::test::Bytes program = mlx::test::ReferenceProgram(
      mlx::test::Bytes(launcher.begin(), launcher.end()),
      mlx::test::Bytes(script.begin(), script.end()), mlx::test::Settings(password));
  return std::string(program.begin(), program.end());
}

}  // namespace mlx::compiler_test
