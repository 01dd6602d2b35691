// UTF-8 <-> UTF-16LE conversion over iconv.
#include "packaging/resources/utf16_text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace mlx::res {
namespace {

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts as much as it can; stops at an invalid or incomplete sequence
  // and leaves `in`/`in_left` there. False then.
  bool Run(char*& in, size_t& in_left, std::string& out) {
    char buffer[256];
    while (in_left > 0) {
      char* to = buffer;
      size_t to_left = sizeof buffer;
      const size_t done = iconv(cd_, &in, &in_left, &to, &to_left);
      out.append(buffer, sizeof buffer - to_left);
      if (done == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) {
  out.clear();
  Converter converter("UTF-16LE", "UTF-8");
  if (!converter.ok()) return false;
  std::string input(utf8);
  char* in = input.data();
  size_t in_left = input.size();
  std::string bytes;
  if (!converter.Run(in, in_left, bytes)) return false;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                        static_cast<uint8_t>(bytes[i + 1]) << 8));
  return true;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string input;
  for (const char16_t c : utf16) {
    input.push_back(static_cast<char>(c & 0xFF));
    input.push_back(static_cast<char>(c >> 8));
  }
  std::string out;
  Converter converter("UTF-8", "UTF-16LE");
  char* in = input.data();
  size_t in_left = input.size();
  while (converter.ok() && !converter.Run(in, in_left, out)) {
    out += "\xEF\xBF\xBD";  // U+FFFD for the unit that did not convert
    in += 2;
    in_left = in_left >= 2 ? in_left - 2 : 0;
  }
  return out;
}

}  // namespace mlx::res
