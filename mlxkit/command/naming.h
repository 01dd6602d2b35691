// Output names of mlxkit: derivation from a path as the system spells it, and
// the checks of the names before anything is opened.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "packaging/paths.h"

namespace mlx::kit {

// How a system spells paths: the characters that end a folder's name (and a
// drive's), the longest path in bytes its calls take, whether two names that
// differ in the case of ASCII letters name one file, and whether a name such
// as NUL or com1.txt is a device whatever folder it stands in (Windows).
struct PathSyntax {
  std::string_view separators;
  size_t longest_path;
  bool folds_case = false;
  bool device_names = false;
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
  kSameName,       // the output would carry the input's name (in any letter case
                   // where the system folds it)
  kInputTooLong,   // a path longer than the system's calls take
  kOutputTooLong,
  kDeviceName,     // the output's name is a device of the system (DeviceNameOf)
};

// "a.mxs" -> "a.EXE" fine    "a.EXE" -> "a.EXE" same name
// "A.Exe" -> "A.EXE": same name where the system folds case, else fine
// "dist\nul.exe": a device name where the system has them
OutputCheck CheckOutputName(const char* input, const char* output, const PathSyntax& syntax);

// Whether `path` is longer than the system's calls take.
bool PathTooLong(const char* path, const PathSyntax& syntax);

// The device that the last name of `path` stands for on Windows, in capitals
// ("NUL", "COM1", "LPT¹"), or an empty view. Windows takes such a name for
// its device in any folder, in any case, with any extension and with blanks
// before the extension; the exact "NUL" and "CON" alone, as given to discard
// or show output, and paths in the device namespace (\\.\COM1) are not
// counted.
//   "nul.exe" -> "NUL"   "dist\Aux.tar.gz" -> "AUX"   "com1 .txt" -> "COM1"
//   "NUL" -> ""          "con" -> ""          "dist\con" -> "CON"
//   "nullify.exe" -> ""  "com0.exe" -> ""     "lpt².log" -> "LPT²"
std::string DeviceNameOf(std::string_view path, std::string_view separators);

}  // namespace mlx::kit
