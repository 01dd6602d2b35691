// Messages of the operations as UTF-8 lines, and the causes behind them.
#include "mlxkit/command/message_lines.h"

#include "packaging/outcome.h"

namespace mlx::kit {

// Zero gives an empty text, which ShowPathMessage takes as no cause to append. Negative values are
// this program's own causes, and any negative number not listed falls to "unknown cause". A
// positive code goes to the system's texts.
std::string CauseText(int cause, const ErrorTexts& texts) {
  switch (cause) {
    case 0:
      return {};
    case kCauseShrank:
      return "the file became shorter while it was read";
    case kCauseWroteNothing:
      return "the system wrote nothing";
    case kCauseFifo:
      return "not a regular file (a FIFO)";
    case kCauseCharacterDevice:
      return "not a regular file (a character device)";
    case kCauseBlockDevice:
      return "not a regular file (a block device)";
    case kCauseSocket:
      return "not a regular file (a socket)";
    case kCauseOtherKind:
      return "not a regular file";
    case kCauseEmptyStream:
      return "the pipe or device gave no bytes";
    case kCauseTooLong:
      return "the path is too long";
    case kCauseFifoWithoutReader:
      return "a FIFO that no process reads";
    case kCauseDirectory:
      return "not a regular file (a folder)";
    default:
      return cause > 0 ? texts.SystemErrorText(cause) : "unknown cause";
  }
}

void MessageLines::ShowMessage(Message message) { Show(MessageUtf8(message)); }

void MessageLines::ShowPathMessage(Message message, const char* path) {
  std::string line = std::string(MessageUtf8(message)) + "(" + path + ")";
  // Only a failure gets a cause, and only when a FailureCauses was given. LastCause is read at the
  // moment of showing, so it must still hold the cause of the call that failed. E.g. cause -1
  // turns "<message>(<path>)" into "<message>(<path>): the file became shorter while it was read".
  if (causes_ != nullptr && KindOf(message) == OutcomeKind::kFailed) {
    const std::string cause = CauseText(causes_->LastCause(), *causes_);
    if (!cause.empty()) line += ": " + cause;
  }
  Show(line);
}

void MessageLines::ShowCallError(const char* call_name) { Show(std::string("Error ") + call_name); }

}  // namespace mlx::kit
