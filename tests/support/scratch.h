// The scratch folders of every test binary: one folder per test, named as
// CTest names the test, below one root per build tree.
//
//   const fs::path dir = FreshDir(ScratchDir(), "case");
//
// <root>/Cli.CompilesEveryRow             mlxkit_cli_test, the native program
// <root>/Windows.Cli.CompilesEveryRow     the same test run on mlxkit.exe under Wine
// <root>/Launcher.FindsTheInterpreter_0   a parameterised test ('/' becomes '_')
//
// The root is /tmp/mlxw/<hash of the build tree>: short, because the 16-bit
// programs under Wine resolve paths of at most 127 bytes, and a deep clone
// must not push the tests' files past that; its own per build tree, so two
// clones share nothing. MLX_TEST_SCRATCH names another root (scripts/test
// runs the command tests again as an unprivileged user, in a folder that
// user owns). Two CTest runs in one tree are refused (tests/run-lock).
#pragma once

#include <filesystem>
#include <string>

namespace mlx::test {

// The running test as CTest names it: "Windows." in front of the suite's
// name when the test runs the Windows programs (MLXKIT_UNDER_TEST=windows,
// the CTest copy registered with TEST_PREFIX Windows.), '/' as '_'.
std::string TestName();

// The root of the scratch folders of this build tree.
std::filesystem::path ScratchRoot();

// The folder of the running test, <root>/<TestName()>. Emptied on the first
// call in each test; later calls in the same test return it as it is.
std::filesystem::path ScratchDir();

// A new, empty folder `name` below `root`: whatever was there, a folder left
// without permissions included, is removed first.
std::filesystem::path FreshDir(const std::filesystem::path& root, const std::string& name);

// Whether the file system of `dir` gives a file with no name (O_TMPFILE)
// that can then be linked under a name, as mlxkit's output is placed; the
// answer for the scratch root is found once per process.
bool GivesUnnamedFiles(const std::filesystem::path& dir);
bool ScratchGivesUnnamedFiles();

}  // namespace mlx::test
