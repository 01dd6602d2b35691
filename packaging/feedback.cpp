// The composed texts of the messages that carry a path or a call name.
#include "packaging/feedback.h"

#include <cstdio>

namespace mlx {

void FormatPathMessage(const char* text, const char* path, char (&out)[kMessageStore]) {
  std::snprintf(out, sizeof out, "%s(%s)", text, path);
}

void FormatCallError(const char* call_name, char (&out)[kCallErrorStore]) {
  std::snprintf(out, sizeof out, "Error %s", call_name);
}

}  // namespace mlx
