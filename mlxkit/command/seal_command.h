// `mlxkit seal PROGRAM`, and reading a program's signing facts from a file.
#pragma once

#include <optional>

#include "mlxkit/command/system.h"
#include "mlxkit/signature/signing_facts.h"

namespace mlx::kit {

// Seals a signed compiled program in place (see seal_signature.h): the file
// is written anew beside itself and renamed over itself when complete.
// Reports on the system's standard error; returns the exit status.
int RunSeal(CommandSystem& system, const char* path);

// The signing facts of a file; nullopt when it cannot be read.
std::optional<SigningFacts> ReadSigningFacts(InputFile& file);

}  // namespace mlx::kit
