// Digest step: flags, and the properties that follow from the digest's rounds.
#include "packaging/digest.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

mlx::PackagingSettings WithPassword(const std::string& password) {
  mlx::PackagingSettings s;
  std::memcpy(s.password, password.data(), password.size());
  return s;
}

std::array<uint8_t, 8> Digest(const std::string& password) {
  auto s = WithPassword(password);
  mlx::RunDigestStep(s);
  std::array<uint8_t, 8> d{};
  std::memcpy(d.data(), s.digest, 8);
  return d;
}

// Closed form: the first phase leaves, at position j, the value of round
// r = 120 + j; the second phase chains positions 1..7, 0 four times.
std::array<uint8_t, 8> ReferenceDigest(const std::string& password) {
  const size_t n = password.size();
  std::array<uint8_t, 8> d{};
  for (size_t j = 0; j < 8; ++j) {
    const size_t r = 120 + j;
    const auto x = static_cast<uint8_t>(password[r % n]);
    const auto a = static_cast<uint8_t>(n + 87 + 115 * r);
    d[j] = static_cast<uint8_t>((x * a) ^ a);
  }
  uint8_t h = d[0];
  for (int i = 0; i < 32; ++i) {
    const size_t j = static_cast<size_t>(i + 1) % 8;
    d[j] = static_cast<uint8_t>(d[j] ^ static_cast<uint8_t>((h >> 2) | (h << 6)));
    h = d[j];
  }
  return d;
}

TEST(Digest, NoPasswordLeavesZeroesAndFlagsAlone) {
  mlx::PackagingSettings s;
  std::memset(s.digest, 0xAA, 8);
  s.scrambling = 1;
  s.password_flags = 0;
  mlx::RunDigestStep(s);
  EXPECT_EQ(s.password_flags, 0);
  EXPECT_EQ(s.scrambling, 0);
  for (uint8_t b : s.digest) EXPECT_EQ(b, 0);
}

TEST(Digest, PasswordSetsFlagAndScrambling) {
  auto s = WithPassword("secret");
  s.password_flags = 0x0100;  // other bits are kept as the caller left them
  mlx::RunDigestStep(s);
  EXPECT_EQ(s.password_flags, 0x0101);
  EXPECT_EQ(s.scrambling, 1);
}

TEST(Digest, MatchesClosedForm) {
  const std::string passwords[] = {
      "a", "ab", "abc", "secret", "12345678", "\x95\x5C\x8E\xA6", "\xB6\xC0\xB6\xC5",
      std::string(63, 'z'), "pass word ", "\xff\x80\x01"};
  for (const auto& p : passwords) {
    SCOPED_TRACE(p);
    EXPECT_EQ(Digest(p), ReferenceDigest(p));
  }
}

struct KnownAnswerRow {
  std::string password;
  std::array<uint8_t, 8> digest;
};

// Values computed by digest_known_answers.py beside this file, written from
// the rule step by step and without the C++ code, so that a misreading of
// the rule cannot pass by agreeing with itself.
TEST(Digest, KnownAnswers) {
  const KnownAnswerRow rows[] = {
      {"a", {0x00, 0x60, 0x41, 0x22, 0x00, 0x00, 0x01, 0x02}},
      {"pw", {0x51, 0x52, 0xA3, 0x3E, 0x60, 0x52, 0x00, 0x32}},
      {"secret", {0x6B, 0x76, 0xEB, 0xC0, 0xD1, 0x22, 0xE9, 0x78}},
      {"12345678", {0x60, 0xB3, 0x35, 0x7C, 0xB0, 0x71, 0xB3, 0xB0}},
      {"pass word ", {0x79, 0xC0, 0xF5, 0xA2, 0xC0, 0x70, 0xDB, 0x30}},
      {"\x95\x5C\x8E\xA6", {0x2F, 0x28, 0xA1, 0x38, 0x93, 0x12, 0xB2, 0x20}},
      {"\xFF\x80\x01", {0x28, 0xE3, 0x9C, 0x2C, 0xD4, 0xE3, 0x64, 0xCB}},
      {std::string(63, 'z'), {0x60, 0xDF, 0x62, 0xFC, 0x12, 0x70, 0xB2, 0xF1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.password);
    EXPECT_EQ(Digest(row.password), row.digest);
  }
}

// Which password bytes the digest depends on, for a length n.
struct DependenceRow {
  size_t n;
  std::array<size_t, 8> used;  // index used for positions 0..7
};

TEST(Digest, DependsOnlyOnLengthAndTheLastEightRounds) {
  const DependenceRow rows[] = {
      {63, {57, 58, 59, 60, 61, 62, 0, 1}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {3, {0, 1, 2, 0, 1, 2, 0, 1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.n);
    std::string base(row.n, 'k');
    for (size_t i = 0; i < row.n; ++i) base[i] = static_cast<char>('A' + i % 26);
    const auto original = Digest(base);
    for (size_t i = 0; i < row.n; ++i) {
      std::string changed = base;
      changed[i] = static_cast<char>(changed[i] ^ 0x21);
      const bool used = std::find(row.used.begin(), row.used.end(), i) != row.used.end();
      EXPECT_EQ(Digest(changed) != original, used) << "index " << i;
    }
  }
}

TEST(Digest, LengthChangesTheDigest) {
  EXPECT_NE(Digest("aaaa"), Digest("aaaaaaaa"));
}

TEST(Digest, HighBytesAreUnsigned) {
  // 0x80 and above must enter as 128..255, not as negative values.
  EXPECT_EQ(Digest("\x80"), ReferenceDigest("\x80"));
  EXPECT_NE(Digest("\x80"), Digest("\x7F"));
}

}  // namespace
