// Checks of an operation's output name before anything is opened.
#pragma once

namespace mlx::kit {

enum class OutputCheck {
  kFine,
  kSameName,        // the output would carry the input's name (any letter case)
  kOtherDirectory,  // a derived name that left the input's directory
};

// The output names are derived as mlxkit32.exe derives them, stepping over
// the path in code page 932. A Linux path is bytes, mostly UTF-8, where a
// byte pair can look like one double-byte character that swallows a '/'; the
// base name then starts too early and a dot in a directory name gets cut:
//   "x.d\xE3\x81\x81/f.mxs" -> "x.EXE"   (the '/' hides behind 0x81)
// Such a derived name (`derived`) is refused, since it would write into
// another directory; "-o" names the output then.
//   "a.mxs" -> "a.EXE" fine    "A.Exe" -> "A.EXE" same name    "d/a.EXE" -> same name
OutputCheck CheckOutputName(const char* input, const char* output, bool derived);

}  // namespace mlx::kit
