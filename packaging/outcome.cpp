// Messages as outcomes: which kind each reports, and showing one.
#include "packaging/outcome.h"

namespace mlx {

// Every enumerator is listed, so each message has exactly one kind. The return after the switch
// covers only values outside the enum, and counts them as failures.
OutcomeKind KindOf(Message message) {
  switch (message) {
    case Message::kCompileDone:
    case Message::kRecompileDone:
      return OutcomeKind::kDone;
    case Message::kAlreadyCompiled:
    case Message::kNotCompiled:
    case Message::kVersionError:
    case Message::kPasswordNeeded:
    case Message::kPasswordWrong:
    case Message::kPasswordTooLong:
    case Message::kSameName:
    // The overwrite question and the usage text count as refusals, like the input checks above
    // them.
    case Message::kOverwriteQuestion:
    case Message::kUsage:
      return OutcomeKind::kRefused;
    case Message::kOutOfMemory:
    case Message::kCannotOpen:
    case Message::kCannotCreate:
    case Message::kCannotRead:
    case Message::kWriteErrorTemplate:
    case Message::kWriteErrorBody:
    case Message::kWriteErrorTrailer:
      return OutcomeKind::kFailed;
  }
  return OutcomeKind::kFailed;
}

// Shows the message before returning, so the outcome names the message the user just saw. Call
// stays kNone because no template call failed.
Outcome ShowOutcome(UserFeedback& feedback, Message message) {
  feedback.ShowMessage(message);
  return {KindOf(message), message, TemplateCall::kNone};
}

Outcome ShowOutcome(UserFeedback& feedback, Message message, const char* path) {
  feedback.ShowPathMessage(message, path);
  return {KindOf(message), message, TemplateCall::kNone};
}

// The message field holds kOutOfMemory, as in a default Outcome. The failure is told apart by its
// call field, which equality compares too.
Outcome ShowCallFailure(UserFeedback& feedback, TemplateCall call) {
  feedback.ShowCallError(TemplateCallName(call));
  return {OutcomeKind::kFailed, Message::kOutOfMemory, call};
}

}  // namespace mlx
