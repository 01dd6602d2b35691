// The one sequence behind the command line, the dialog and mlxkit.
#include "packaging/operation_runner.h"

#include <cstring>

#include "packaging/digest.h"
#include "packaging/operations.h"

namespace mlx {

Outcome RunOperation(PackagingHost& host, UserFeedback& feedback, PackagingSettings& settings,
                     const OperationRequest& request) {
  settings.template_choice = request.template_choice;
  // Cleared before the digest step, so no flag left by an earlier operation reaches the digest
  // step or the operation.
  settings.password_flags = 0;
  // At most kPasswordMax bytes are taken and the terminator goes right after them. A longer text
  // is cut there; an empty one leaves an empty string.
  const size_t length = strnlen(request.password, kPasswordMax);
  std::memmove(settings.password, request.password, length);
  settings.password[length] = '\0';
  RunDigestStep(settings);

  // Only kRecompile recompiles; any other direction compiles.
  if (request.direction == Direction::kRecompile) {
    return RecompileProgram(host, feedback, settings, request.input_path, request.output_path);
  }
  return CompileScript(host, feedback, settings, request.input_path, request.output_path);
}

}  // namespace mlx
