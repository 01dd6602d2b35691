// What an operation came to, returned as a value beside the one message it
// showed, so that callers decide exit codes from it and never from the texts.
#pragma once

#include "packaging/feedback.h"
#include "packaging/host.h"
#include "packaging/messages.h"

namespace mlx {

enum class OutcomeKind {
  kDone,     // the output is in place
  kRefused,  // the input or the request was turned down before any output
  kFailed,   // a call of the platform failed
};

struct Outcome {
  OutcomeKind kind = OutcomeKind::kFailed;
  Message message = Message::kOutOfMemory;  // the message shown, unless a template call failed
  TemplateCall call = TemplateCall::kNone;  // the template call that failed ("Error %s")

  bool operator==(const Outcome&) const = default;
};

// The one table from a message to the kind of outcome it reports.
//   kCompileDone -> kDone    kPasswordWrong -> kRefused    kWriteErrorBody -> kFailed
OutcomeKind KindOf(Message message);

// Shows the message (with `path` as "%s(%s)") and returns it as an outcome.
Outcome ShowOutcome(UserFeedback& feedback, Message message);
Outcome ShowOutcome(UserFeedback& feedback, Message message, const char* path);
// Shows "Error <call>" and returns a failure naming the call.
Outcome ShowCallFailure(UserFeedback& feedback, TemplateCall call);

}  // namespace mlx
