// Output names of mlxkit: derivation from a POSIX path, and the checks of
// the names before anything is opened.
#pragma once

#include <string>

#include "packaging/paths.h"

namespace mlx::kit {

// The output's name: `chosen` when given, else derived from `input` as
// mlxkit32.exe derives it (from the first '.' of the base name on, ".EXE" or
// ".MXS"), with the base name behind the last '/'. A POSIX path is bytes:
// '\' and ':' are characters of a name, and a UTF-8 byte is never taken for
// the lead byte of a pair.
//   "2024.設定/tool.mxs" -> "2024.設定/tool.EXE"    "a.b\c.mxs" -> "a.EXE"
std::string NameOutputPath(const char* input, const char* chosen, Direction direction);

enum class OutputCheck {
  kFine,
  kSameName,       // the output would carry the input's name (any letter case)
  kInputTooLong,   // a path of PATH_MAX bytes or more, which no call takes
  kOutputTooLong,
};

// "a.mxs" -> "a.EXE" fine    "A.Exe" -> "A.EXE" same name    "d/a.EXE" -> same name
OutputCheck CheckOutputName(const char* input, const char* output);

}  // namespace mlx::kit
