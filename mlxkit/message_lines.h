// What mlxkit tells the user: each message of an operation as one UTF-8 line
// (the path behind a message stays the bytes it is). There is no cursor.
#pragma once

#include <string>
#include <vector>

#include "packaging/feedback.h"

namespace mlx::kit {

class MessageLines : public UserFeedback {
 public:
  virtual ~MessageLines() = default;

  void ShowMessage(Message message) override;
  void ShowPathMessage(Message message, const char* path) override;
  void ShowCallError(const char* call_name) override;

  // Every line shown, unless Show is overridden.
  std::vector<std::string> shown;

 protected:
  // One message as a UTF-8 line without its newline.
  virtual void Show(const std::string& line) { shown.push_back(line); }
};

// Each message as "mlxkit: <line>" on stderr.
class StderrLines final : public MessageLines {
 protected:
  void Show(const std::string& line) override;
};

// A message text (code page 932) in UTF-8; the bytes as they are if the
// conversion is not available.
std::string MessageUtf8(Message message);

}  // namespace mlx::kit
