// The compile and recompile operations. Each shows its outcome, success
// included, as one message and returns it as a value.
#pragma once

#include "packaging/feedback.h"
#include "packaging/host.h"
#include "packaging/outcome.h"
#include "packaging/settings.h"

namespace mlx {

// Script -> compiled program: launcher template, body (scrambled when the
// digest step set the scrambling flag), trailer. The output is written into
// a temporary file beside `output_path` and put in place only when complete,
// so a failure leaves any earlier output as it was. A null `output_path`
// means the name derived from the input did not fit: the operation reports
// that where it would create the output, naming the input.
Outcome CompileScript(PackagingHost& host, UserFeedback& feedback,
                      const PackagingSettings& settings, const char* input_path,
                      const char* output_path);

// Compiled program -> script, after the trailer and password checks; the
// output is named and written as CompileScript's.
Outcome RecompileProgram(PackagingHost& host, UserFeedback& feedback,
                         const PackagingSettings& settings, const char* input_path,
                         const char* output_path);

}  // namespace mlx
