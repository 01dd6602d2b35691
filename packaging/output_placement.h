// Output placement shared by the compile and recompile operations: the output
// is written into a temporary file beside it and takes the output's place only
// when complete, so a failure leaves any earlier file of that name as it was.
#pragma once

#include "packaging/feedback.h"
#include "packaging/host.h"
#include "packaging/outcome.h"

namespace mlx {

// What went wrong while writing an output, and whose path the message names.
struct WriteFailure {
  Message message = Message::kWriteErrorBody;
  bool names_input = false;  // else the output path
};

// Writes the whole output into `out`; false with `failure` filled in.
using OutputWriter = bool (*)(void* context, FileHandle out, WriteFailure& failure);

struct OutputMessages {
  Message cannot_create;  // the output cannot be created or put in place
  Message done;           // shown with the output path on success
};

// Writes the output named `output_path` (null: the derived name did not fit)
// through `write` and puts it in place. Every outcome is one message.
Outcome WriteOutputInPlace(PackagingHost& host, UserFeedback& feedback, const char* input_path,
                           const char* output_path, OutputMessages messages, OutputWriter write,
                           void* context);

}  // namespace mlx
