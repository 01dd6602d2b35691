// The base-name scan of a path in the ANSI code page.
#pragma once

#include "text/char_stepper.h"

namespace mlx {

// The position just behind the last backslash, slash or colon of `path`, or
// `path` itself when it has none. The separators are compared on the first
// byte of each character, so a code page 932 trail byte 0x5C is never one.
//   "C:\work\hello.mxs" -> "hello.mxs"    "a:b" -> "b"    "\x95\x5C.mxs" -> whole
const char* FindBaseName(const char* path, CharStepper next);

}  // namespace mlx
