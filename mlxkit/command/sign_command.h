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

// sign and compile --sign: the operations' host `inner`, wrapped so that the output
// it writes is signed on its way out. The compiled bytes are hashed and
// summed as they are written; closing the output appends the sealed
// signature, writes the checksum and the security directory entry into the
// headers and checks the result; a failure there keeps the output from
// being put in place (reported here, then as the operation's own failure).
// Null when the signer cannot be loaded or used (reported).
enum class SignedOutput { kProgram, kCompiled };  // sign's, compile --sign's (for messages)
std::unique_ptr<OperationHost> MakeSigningHost(CommandSystem& system,
                                               std::unique_ptr<OperationHost> inner,
                                               const SigningOptions& options, SignedOutput kind);

}  // namespace mlx::kit
