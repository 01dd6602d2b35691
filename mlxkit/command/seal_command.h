// `mlxkit seal PROGRAM`, and reading a program's signing facts from a file.
#pragma once

#include <optional>

#include "mlxkit/signature/signing_facts.h"

namespace mlx::kit {

// Seals a signed compiled program in place (see seal_signature.h): the file
// is written anew beside itself and renamed over itself when complete.
// Reports on stderr; returns the exit status.
int RunSeal(const char* path);

// The signing facts of a file; nullopt when it cannot be read.
std::optional<SigningFacts> ReadSigningFactsOf(const char* path);

}  // namespace mlx::kit
