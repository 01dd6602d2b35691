// One compile or recompile as every front end runs it: template choice,
// password text and digest step, then the operation.
#pragma once

#include "packaging/feedback.h"
#include "packaging/host.h"
#include "packaging/outcome.h"
#include "packaging/paths.h"
#include "packaging/settings.h"

namespace mlx {

struct OperationRequest {
  Direction direction = Direction::kCompile;
  TemplateChoice template_choice = kTemplate32;
  const char* password = "";           // the text as given; its first 63 bytes count
  const char* input_path = "";
  const char* output_path = nullptr;  // from NameOutput: null when the derived name did not fit
};

// Sets the template choice, clears the password flags, puts the password in
// place (empty for none), runs the digest step, then compiles or recompiles.
// Nothing of an earlier operation's password survives in `settings`.
Outcome RunOperation(PackagingHost& host, UserFeedback& feedback, PackagingSettings& settings,
                     const OperationRequest& request);

}  // namespace mlx
