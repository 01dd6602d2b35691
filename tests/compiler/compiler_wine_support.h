// Helpers of mlxkit32.exe's Wine tests: the program, its messages that name
// a path, the compiled programs it should write, and the files of a case.
#pragma once

#include <filesystem>
#include <string>

#include "command_runner.h"

namespace mlx::compiler_test {

// The file helpers these tests use, from mlx_command_runner.
using mlx::test::FreshDir;
using mlx::test::ReadBytes;
using mlx::test::Snapshot;

// The launchers the cross build embeds: template 5010 and template 5000.
inline constexpr char kLauncher32[] = "mlxstb32.exe";
inline constexpr char kLauncher16[] = "MLXSTB.EXE";

std::filesystem::path Compiler();  // the cross build's mlxkit32.exe

// "%s(%s)": a message (UTF-8 here) and a path as the program saw it (CP932).
std::string PathText(const char* message, const std::string& cp932_path);

// The compiled program of `script` with `password` on the cross build's
// launcher `launcher_name`, as the format lays it out.
std::string ExpectedProgram(const std::string& script, const std::string& password,
                            const char* launcher_name = kLauncher32);

}  // namespace mlx::compiler_test
