// The program the command table runs: the native build of the command, or the
// Windows one under the test bench's Wine (MLXKIT_UNDER_TEST=windows). The
// same rows drive both, with the same exit codes, messages and output bytes;
// where the two systems must differ, the row says so through OnSystem.
//
//   const ProcessResult r = RunUnderTest(dir, {"compile", "hello.mxs"});
//   EXPECT_EQ(r.err, "mlxkit: ファイルのオープンができません(none.mxs): " +
//                        OnSystem(kNoSuchFile) + "\n");
//
// The Windows program gets its arguments and environment from wine as UTF-8
// text turned into UTF-16, runs in the Windows form of `dir` (Z:\...), and
// writes UTF-8 to the files its standard output and error go to, so that its
// lines compare with the native program's as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_runner.h"

namespace mlx::test {

enum class TestedSystem { kPosix, kWindows };

// From MLXKIT_UNDER_TEST: "windows", or unset (or "posix") for the native build.
TestedSystem SystemUnderTest();
inline bool TestingWindows() { return SystemUnderTest() == TestedSystem::kWindows; }

// Which program of the build: the command with the tests' stand-in templates
// (mlxkit_fixture), the real one with the cross build's launchers (mlxkit),
// or the stand-in build that holds a compile mid-way (mlxkit_held_fixture).
enum class Build { kFixture, kReal, kHeld };

// The program file of `build` for the system under test.
std::filesystem::path ProgramUnderTest(Build build = Build::kFixture);

// Runs the program under test with `args` in `dir`, `env` set for it, and
// (with `limit`) writes past that many bytes failing as on a full disk.
ProcessResult RunUnderTest(const std::filesystem::path& dir, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env = {},
                           std::optional<size_t> limit = {}, Build build = Build::kFixture);

// Runs the program under test with `args` (for Windows, none holding a quote
// or a character that cmd reads itself) in `dir` from the system's shell, its standard output appended to the file
// `log` in `dir` by the shell (`>> log`): sh natively, Wine's cmd for the
// Windows program, whose output handle is then the shell's own open file.
ProcessResult RunUnderTestAppendingTo(const std::filesystem::path& dir,
                                      const std::vector<std::string>& args, const char* log);

// A run of the held build interrupted at its hold point as a user at a
// terminal would: SIGINT natively, Ctrl+C in the console of the Windows
// program (console_interrupt.exe). `at_hold` runs while the program waits
// there.
struct InterruptedRun {
  bool held = false;         // the program reached its hold point
  int64_t exit_status = -1;  // when it exited: the exit code (Windows: all 32 bits)
  int signal = 0;            // natively, when a signal ended it
  std::string err;           // its standard error
};
InterruptedRun RunInterruptedUnderTest(const std::filesystem::path& dir,
                                       const std::vector<std::string>& args,
                                       const std::function<void()>& at_hold);

// What a system says for one cause of failure: the C library's strerror text
// on Linux; on Windows the system's English message for the error (Wine's
// here), without its final period, or the command's own words where the
// Windows host looks before it calls.
struct Cause {
  const char* posix;
  const char* windows;
};

inline constexpr Cause kNoSuchFile{"No such file or directory", "File not found"};
inline constexpr Cause kNoSuchFolder{"No such file or directory", "Path not found"};
inline constexpr Cause kIsADirectory{"Is a directory", "not a regular file (a folder)"};
// A write past RLIMIT_FSIZE: EFBIG, which Wine turns into ERROR_GEN_FAILURE.
inline constexpr Cause kFileTooLarge{"File too large", "General failure"};

// The row's value for the system under test.
template <class T>
T OnSystem(const T& posix, const T& windows) {
  return TestingWindows() ? windows : posix;
}
inline std::string OnSystem(const Cause& cause) {
  return TestingWindows() ? cause.windows : cause.posix;
}

// The longest absolute path, in bytes, by which the program under test can
// reach a file here: PATH_MAX - 1 natively; under Wine less the length of the
// link through which Wine reaches '/' (the prefix's dosdevices/z:), which
// depends on where the build tree is.
size_t LongestReachablePath();

// An absolute path as the program under test is given it: itself natively,
// "Z:\a\b" for the Windows program (UTF-8).
std::string PathArgument(const std::filesystem::path& path);
// The separator the program under test writes between folders of a path it
// is given whole: '/' natively, '\' on Windows.
char Separator();

}  // namespace mlx::test
