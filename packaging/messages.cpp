// Message texts as code page 932 bytes: this file is compiled with
// -fexec-charset=CP932.
#include "packaging/messages.h"

#include "packaging/message_texts.h"

namespace mlx {

const char* MessageText(Message message) {
  switch (message) {
#define MLX_MESSAGE_CASE(name, text) \
  case Message::name:                \
    return text;
    MLX_MESSAGE_TEXTS(MLX_MESSAGE_CASE)
#undef MLX_MESSAGE_CASE
  }
  return "";
}

}  // namespace mlx
