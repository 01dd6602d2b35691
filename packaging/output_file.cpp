// Output naming and placement through a temporary file.
#include "packaging/output_file.h"

namespace mlx {

void WriteOutputInPlace(PackagingHost& host, const char* input_path, const char* chosen_output,
                        Direction direction, OutputMessages messages, OutputWriter write,
                        void* context) {
  char derived[kPathStore];
  const char* output_path = chosen_output;
  // A null chosen name means the output name is derived here into the local buffer, which outlives
  // every use of output_path below.
  if (output_path == nullptr) {
    // A name that does not fit is never shortened: nothing is created.
    if (!DeriveOutputName(input_path, direction, derived, host.Stepper())) {
      // The message names the input, since there is no output name to show.
      host.ShowPathMessage(Message::kCannotCreate, input_path);
      return;
    }
    output_path = derived;
  }
  char temp_path[kPathStore];
  const FileHandle out = host.CreateTemporaryBeside(output_path, temp_path);
  if (out == kNoFile) {
    host.ShowPathMessage(messages.cannot_create, output_path);
    return;
  }

  // The writer fills failure only when it returns false. names_input picks the path shown: a read
  // error names the input, a write error the output.
  WriteFailure failure;
  if (!write(context, out, failure)) {
    host.ShowPathMessage(failure.message, failure.names_input ? input_path : output_path);
    // The handle is closed before the incomplete temporary file is removed, so any earlier output
    // stays untouched.
    host.Close(out);
    host.RemoveFile(temp_path);
    return;
  }
  // Closed before PutInPlace, so the temporary file is complete when it takes the output's place.
  host.Close(out);
  if (!host.PutInPlace(temp_path, output_path)) {
    host.ShowPathMessage(messages.cannot_create, output_path);
    // A failed replacement removes the temporary file as well, and the earlier output, if any,
    // stays.
    host.RemoveFile(temp_path);
    return;
  }
  host.ShowPathMessage(messages.done, output_path);
}

}  // namespace mlx
