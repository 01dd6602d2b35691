// Messages of the operations as UTF-8 lines, and the causes behind them.
#include "mlxkit/command/message_lines.h"

#include <iconv.h>

#include <cstdio>
#include <cstring>

#include "packaging/outcome.h"

namespace mlx::kit {

std::string CauseText(int cause) {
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
    default:
      return cause > 0 ? std::strerror(cause) : "unknown cause";
  }
}

std::string MessageUtf8(Message message) {
  const char* text = MessageText(message);
  std::string out(std::strlen(text) * 3 + 1, '\0');  // a half-width kana byte takes 3
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  char* in = const_cast<char*>(text);
  size_t in_left = std::strlen(text);
  char* to = out.data();
  size_t to_left = out.size();
  const size_t done = iconv(cd, &in, &in_left, &to, &to_left);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1)) return text;
  out.resize(out.size() - to_left);
  return out;
}

void MessageLines::ShowMessage(Message message) { Show(MessageUtf8(message)); }

void MessageLines::ShowPathMessage(Message message, const char* path) {
  std::string line = MessageUtf8(message) + "(" + path + ")";
  if (causes_ != nullptr && KindOf(message) == OutcomeKind::kFailed) {
    const std::string cause = CauseText(causes_->LastCause());
    if (!cause.empty()) line += ": " + cause;
  }
  Show(line);
}

void MessageLines::ShowCallError(const char* call_name) { Show(std::string("Error ") + call_name); }

void StderrLines::Show(const std::string& line) { std::fprintf(stderr, "mlxkit: %s\n", line.c_str()); }

}  // namespace mlx::kit
