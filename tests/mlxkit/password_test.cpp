// Password text from a password file or an environment value.
#include "mlxkit/command/password.h"

#include <gtest/gtest.h>

#include <string>

namespace mlx::kit {
namespace {

// One case: the bytes as read, whether they came from a password file, the expected outcome, and
// the text the buffer must hold afterwards, which is "" for every outcome but kTaken.
struct Row {
  std::string bytes;
  bool from_file;
  PasswordText result;
  std::string text;  // when taken
};

TEST(Password, TakesBytesAsGivenLessOneNewline) {
  const std::string p63(63, 'p');
  // From a file, exactly one trailing "\n" or "\r\n" is dropped and a lone "\r" is kept. The
  // length is counted after that, so 63 bytes are taken and 64 are too long: p63 + "\r" keeps its
  // "\r" and is refused. An environment value drops nothing.
  const Row rows[] = {
      {"secret\n", true, PasswordText::kTaken, "secret"},
      {"secret\r\n", true, PasswordText::kTaken, "secret"},
      {"secret", true, PasswordText::kTaken, "secret"},
      {"secret\n\n", true, PasswordText::kTaken, "secret\n"},
      {"secret\r", true, PasswordText::kTaken, "secret\r"},
      {"\r\n", true, PasswordText::kEmpty, ""},
      {"\n", true, PasswordText::kEmpty, ""},
      {"", true, PasswordText::kEmpty, ""},
      {"\n\n", true, PasswordText::kTaken, "\n"},
      {" pass word \t\n", true, PasswordText::kTaken, " pass word \t"},
      {"\x95\x5C\x83\x41\xB1\n", true, PasswordText::kTaken, "\x95\x5C\x83\x41\xB1"},  // CP932
      {"\xE8\xA1\xA8\n", true, PasswordText::kTaken, "\xE8\xA1\xA8"},  // UTF-8, not converted
      {p63, true, PasswordText::kTaken, p63},
      {p63 + "\n", true, PasswordText::kTaken, p63},
      {p63 + "\r\n", true, PasswordText::kTaken, p63},
      {p63 + "p", true, PasswordText::kTooLong, ""},
      {p63 + "p\r\n", true, PasswordText::kTooLong, ""},
      {p63 + "\r", true, PasswordText::kTooLong, ""},
      {std::string("a\0b\n", 4), true, PasswordText::kHasNul, ""},
      // An environment value keeps its newline.
      {"secret\n", false, PasswordText::kTaken, "secret\n"},
      {"", false, PasswordText::kEmpty, ""},
      {"\n", false, PasswordText::kTaken, "\n"},
      {p63, false, PasswordText::kTaken, p63},
      {p63 + "\n", false, PasswordText::kTooLong, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.from_file ? "file" : "environment") << " \""
                                    << row.bytes << "\" (" << row.bytes.size() << " bytes)");
    char out[kPasswordStore];
    // Filling with 'x' means a missing terminator or a stale byte shows up in the comparison
    // below.
    std::fill(std::begin(out), std::end(out), 'x');
    EXPECT_EQ(TakePassword(row.bytes, row.from_file, out), row.result);
    // Read as a C string, so each refused row expects TakePassword to put a NUL at out[0].
    EXPECT_EQ(std::string(out), row.text);
  }
}

}  // namespace
}  // namespace mlx::kit
