// Output names of mlxkit: derivation from a path as the system spells it, and
// the checks of the names before anything is opened.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "packaging/paths.h"

namespace mlx::kit {

// How a system spells paths: the characters that end a folder's name (and a
// drive's), and the longest path in bytes its calls take.
struct PathSyntax {
  std::string_view separators;
  size_t longest_path;
};

// The output's name: `chosen` when given, else derived from `input` as
// mlxkit32.exe derives it (from the first '.' of the base name on, ".EXE" or
// ".MXS"), with the base name behind the last of `separators`. Paths are
// bytes (POSIX) or UTF-8 (Windows): a byte of a multi-byte character is
// never taken for a separator or a dot.
//   "/"      "2024.設定/tool.mxs" -> "2024.設定/tool.EXE"    "a.b\c.mxs" -> "a.EXE"
//   "\\/:"   "C:v1.0\tool.mxs" -> "C:v1.0\tool.EXE"          "C:a.b" -> "C:a.EXE"
std::string NameOutputPath(const char* input, const char* chosen, Direction direction,
                           std::string_view separators = "/");

enum class OutputCheck {
  kFine,
  kSameName,       // the output would carry the input's name (any letter case)
  kInputTooLong,   // a path longer than the system's calls take
  kOutputTooLong,
};

// "a.mxs" -> "a.EXE" fine    "A.Exe" -> "A.EXE" same name    "d/a.EXE" -> same name
OutputCheck CheckOutputName(const char* input, const char* output, const PathSyntax& syntax);

}  // namespace mlx::kit
