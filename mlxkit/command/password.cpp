// Password text from a file's bytes or an environment value.
#include "mlxkit/command/password.h"

#include <cstring>

namespace mlx::kit {

PasswordText TakePassword(std::string_view bytes, bool is_file_contents,
                          char (&out)[kPasswordStore]) {
  out[0] = '\0';
  // Only one line break is dropped, and only from a file: "pw\r\n" loses two bytes and "pw\n\n"
  // one, while an environment value keeps every byte.
  if (is_file_contents && bytes.ends_with('\n')) {
    bytes.remove_suffix(bytes.ends_with("\r\n") ? 2 : 1);
  }
  if (bytes.empty()) return PasswordText::kEmpty;
  if (bytes.find('\0') != std::string_view::npos) return PasswordText::kHasNul;
  // All checks run before the copy, so a refused text never reaches `out`.
  if (bytes.size() > kPasswordMax) return PasswordText::kTooLong;
  std::memcpy(out, bytes.data(), bytes.size());
  out[bytes.size()] = '\0';
  return PasswordText::kTaken;
}

}  // namespace mlx::kit
