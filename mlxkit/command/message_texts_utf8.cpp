// Message texts as UTF-8, for mlxkit's lines: the same list as the Windows
// programs' code page 932 texts (packaging/message_texts.h).
#include "mlxkit/command/message_lines.h"

#include "packaging/message_texts.h"

namespace mlx::kit {

const char* MessageUtf8(Message message) {
  switch (message) {
#define MLX_MESSAGE_CASE(name, text) \
  case Message::name:                \
    return text;
    MLX_MESSAGE_TEXTS(MLX_MESSAGE_CASE)
#undef MLX_MESSAGE_CASE
  }
  return "";
}

}  // namespace mlx::kit
