// Names of the temporary file an output is written into before it takes the
// output's place: in the output's directory, never longer than the output's
// own path, so that any output path the platform accepts has one.
#pragma once

#include <cstdint>

#include "packaging/paths.h"

namespace mlx {

// The output's directory part as written, then '~' and lower-case hex digits
// from `seed`, as many as make the base name as long as the output's (at
// most 8). False, with `out` empty, when the output's base name is shorter
// than two bytes.
//   C:\w\a.EXE, seed 0x1234ABCD -> C:\w\~1234    hello.MXS -> ~1234abcd
//   C:a.EXE -> C:~1234
bool MakeTemporaryName(const char* output_path, uint32_t seed, CharStepper next,
                       char (&out)[kPathStore]);

// The seed of the next attempt after a name was taken.
uint32_t NextTemporarySeed(uint32_t seed);

}  // namespace mlx
