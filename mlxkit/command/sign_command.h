// `mlxkit sign PROGRAM` and `mlxkit verify PROGRAM`: an Authenticode
// signature made in-process, sealed in the same write, and checked.
#pragma once

#include "mlxkit/command/arguments.h"
#include "mlxkit/command/system.h"

namespace mlx::kit {

// Signs the compiled program `path` in place with the signer `options`
// names, the trailer sealed inside the signature (as seal does), the PE
// checksum over the whole file; the result is verified before it replaces
// the program. Reports on the system's standard error; returns the exit
// status.
int RunSign(CommandSystem& system, const char* path, const SigningOptions& options);

// Checks the signature of `path`: the signature itself, the image hash, the
// checksum, the trailer at the end; with `ca` (PEM) also the signer's chain.
// 0 when valid (a line on standard output), 1 with the reason.
int RunVerify(CommandSystem& system, const char* path, const char* ca);

}  // namespace mlx::kit
