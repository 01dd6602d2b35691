// Output placement through a temporary file.
#include "packaging/output_placement.h"

#include <string>

namespace mlx {

Outcome WriteOutputInPlace(PackagingHost& host, UserFeedback& feedback, const char* input_path,
                           const char* output_path, OutputMessages messages, OutputWriter write,
                           void* context) {
  // A name that does not fit is never shortened: nothing is created.
  if (output_path == nullptr) return ShowOutcome(feedback, Message::kCannotCreate, input_path);

  // Filled by CreateTemporaryBeside and kept, so the later RemoveFile or PutInPlace names the
  // exact file that was created.
  std::string temp_path;
  const FileHandle out = host.CreateTemporaryBeside(output_path, temp_path);
  if (out == kNoFile) return ShowOutcome(feedback, messages.cannot_create, output_path);

  WriteFailure failure;
  if (!write(context, out, failure)) {
    // The message is shown and captured before the cleanup, so the outcome returned is the one
    // seen, whatever Close or RemoveFile do next.
    const Outcome outcome =
        ShowOutcome(feedback, failure.message, failure.names_input ? input_path : output_path);
    // Close comes before removal, so this handle no longer holds the half-written file. Any file
    // under output_path is untouched.
    host.Close(out);
    host.RemoveFile(temp_path.c_str());
    return outcome;
  }
  host.Close(out);
  // Replacement happens only after the writer succeeded and the handle is closed. On failure the
  // temporary file is removed and cannot_create names the output.
  if (!host.PutInPlace(temp_path.c_str(), output_path)) {
    const Outcome outcome = ShowOutcome(feedback, messages.cannot_create, output_path);
    host.RemoveFile(temp_path.c_str());
    return outcome;
  }
  // Success is reported with the final path, not the temporary one.
  return ShowOutcome(feedback, messages.done, output_path);
}

}  // namespace mlx
