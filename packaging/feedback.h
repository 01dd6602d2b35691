// What the compile and recompile operations tell the user: the busy cursor
// while they run, and one message for each outcome. Windows shows message
// boxes (or nothing in silent mode); mlxkit writes lines on stderr; the tests
// record them.
#pragma once

#include <cstddef>

#include "packaging/messages.h"

namespace mlx {

inline constexpr size_t kMessageStore = 1024;   // "%s(%s)": at most 1,023 bytes
inline constexpr size_t kCallErrorStore = 512;  // "Error %s": at most 511 bytes

class UserFeedback {
 public:
  // The wait cursor while an operation runs, the arrow again after it. A
  // front end without a cursor has nothing to do.
  virtual void SetWaitCursor() {}
  virtual void SetArrowCursor() {}

  // One message each: a text, a text with a path ("%s(%s)"), or a call that
  // failed ("Error %s").
  virtual void ShowMessage(Message message) = 0;
  virtual void ShowPathMessage(Message message, const char* path) = 0;
  virtual void ShowCallError(const char* call_name) = 0;

 protected:
  ~UserFeedback() = default;
};

// "%s(%s)" of a message text and a path, cut to fit the store.
void FormatPathMessage(const char* text, const char* path, char (&out)[kMessageStore]);
// "Error %s" of a call name, cut to fit the store.
void FormatCallError(const char* call_name, char (&out)[kCallErrorStore]);

}  // namespace mlx
