// Messages of the operations as UTF-8 lines.
#include "mlxkit/message_lines.h"

#include <iconv.h>

#include <cstdio>
#include <cstring>

namespace mlx::kit {

// Converts operation messages from code page 932 to UTF-8 with iconv and passes each finished line
// to Show. By default Show records the line; StderrLines prints it with an mlxkit prefix. If iconv
// cannot open the conversion or it fails, the raw bytes are returned instead.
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
  // Cuts the unused tail. For a 4-byte text the buffer holds 13 bytes, and to_left counts the
  // bytes iconv did not fill.
  out.resize(out.size() - to_left);
  return out;
}

void MessageLines::ShowMessage(Message message) { Show(MessageUtf8(message)); }

void MessageLines::ShowPathMessage(Message message, const char* path) {
  Show(MessageUtf8(message) + "(" + path + ")");
}

void MessageLines::ShowCallError(const char* call_name) { Show(std::string("Error ") + call_name); }

void StderrLines::Show(const std::string& line) { std::fprintf(stderr, "mlxkit: %s\n", line.c_str()); }

}  // namespace mlx::kit
