// What mlxkit tells the user: each message of an operation as one UTF-8 line
// (the path behind a message stays the bytes it is), and the one table from
// the cause of a failure to the text that follows the message. There is no
// cursor. ErrorLines (mlxkit/command/cli.h) puts them on standard error.
#pragma once

#include <string>
#include <vector>

#include "packaging/feedback.h"

namespace mlx::kit {

// The cause of a failed file call: the system's error code (positive: errno
// on POSIX, GetLastError on Windows), 0 for none known, or one of these for
// what the system does not report as an error.
inline constexpr int kCauseShrank = -1;          // the file ended before its size at opening
inline constexpr int kCauseWroteNothing = -2;    // write(2) returned 0
inline constexpr int kCauseFifo = -3;            // a file of a kind that is not read or replaced
inline constexpr int kCauseCharacterDevice = -4;
inline constexpr int kCauseBlockDevice = -5;
inline constexpr int kCauseSocket = -6;
inline constexpr int kCauseOtherKind = -7;
inline constexpr int kCauseEmptyStream = -8;     // a pipe or device that gave no bytes
inline constexpr int kCauseTooLong = -9;         // a path longer than the store for it
inline constexpr int kCauseFifoWithoutReader = -10;  // an output FIFO that nobody reads
inline constexpr int kCauseDirectory = -11;      // a folder where a file was meant (Windows)

// The system's texts for its error codes (errno(3) on POSIX, GetLastError
// on Windows), in UTF-8.
class ErrorTexts {
 public:
  virtual std::string SystemErrorText(int code) const = 0;

 protected:
  ~ErrorTexts() = default;
};

// The text of a cause: this program's own words for the causes above, the
// system's for its error code; empty for 0.
std::string CauseText(int cause, const ErrorTexts& texts);

// Where the cause of the last failed file call is kept (an operation's host).
class FailureCauses : public ErrorTexts {
 public:
  virtual int LastCause() const = 0;

 protected:
  ~FailureCauses() = default;
};

class MessageLines : public UserFeedback {
 public:
  // A message of a failure (KindOf gives kFailed) that names a path is
  // followed by ": " and the text of the cause `causes` holds, if any.
  explicit MessageLines(const FailureCauses* causes = nullptr) : causes_(causes) {}
  virtual ~MessageLines() = default;

  void ShowMessage(Message message) override;
  void ShowPathMessage(Message message, const char* path) override;
  void ShowCallError(const char* call_name) override;

  // Every line shown, unless Show is overridden.
  std::vector<std::string> shown;

 protected:
  // One message as a UTF-8 line without its newline.
  virtual void Show(const std::string& line) { shown.push_back(line); }

 private:
  const FailureCauses* causes_;
};

// The text of a message in UTF-8 (mlxkit/command/message_texts_utf8.cpp).
const char* MessageUtf8(Message message);

}  // namespace mlx::kit
