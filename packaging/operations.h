// The compile and recompile operations. Each reports its outcome, success
// included, as one message through the host and returns nothing.
#pragma once

#include "packaging/host.h"
#include "packaging/settings.h"

namespace mlx {

// Script -> compiled program: launcher template, body (scrambled when the
// digest step set the scrambling flag), trailer. The output, named by the
// input with ".EXE", is written into a temporary file beside it and put in
// place only when complete, so a failure leaves any earlier output as it was.
void CompileScript(PackagingHost& host, const PackagingSettings& settings,
                   const char* input_path);

// Compiled program -> script, named by the input with ".MXS", after the
// trailer and password checks; written the same way as CompileScript.
void RecompileProgram(PackagingHost& host, const PackagingSettings& settings,
                      const char* input_path);

}  // namespace mlx
