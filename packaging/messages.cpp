// Message texts as code page 932 bytes: the list of packaging/message_texts.h
// as the build converted it.
#include "packaging/messages.h"

#include "packaging/message_texts_cp932.h"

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
