// The password text of an operation, from a password file's bytes or an
// environment variable's value.
#pragma once

#include <string_view>

#include "packaging/settings.h"

namespace mlx::kit {

enum class PasswordText {
  kTaken,
  kEmpty,    // no bytes, once a file's line break is dropped
  kTooLong,  // more than 63 bytes: "パスワード指定が長すぎます"
  kHasNul,   // a zero byte cannot be part of a password text
};

// Copies `bytes` into the password store as they are, no conversion of any
// kind. From a file (`is_file_contents`), one trailing "\n" or "\r\n" is
// dropped first and counts toward nothing:
//   "pw\n" -> "pw"    "pw\r\n" -> "pw"    "pw\n\n" -> "pw\n"    "pw " -> "pw "
// No bytes at all is kEmpty: no password is given by leaving the option
// out, never by an empty value (an unset CI secret). `out` is left empty
// unless kTaken.
PasswordText TakePassword(std::string_view bytes, bool is_file_contents,
                          char (&out)[kPasswordStore]);

}  // namespace mlx::kit
