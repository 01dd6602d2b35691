// One compile or recompile as both front ends run it: the password put in
// place, the digest step, then the operation.
#pragma once

#include "packaging/host.h"
#include "packaging/paths.h"
#include "packaging/settings.h"

namespace mlx {

// Clears the password flags, puts `password` in place as the password text
// (its first 63 bytes; empty for none), runs the digest step, then compiles
// or recompiles `input_path`. The template choice is the caller's to set
// beforehand. Nothing of an earlier operation's password survives.
void RunOperation(PackagingHost& host, PackagingSettings& settings, Direction direction,
                  const char* password, const char* input_path);

}  // namespace mlx
