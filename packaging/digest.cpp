// Password digest: 128 mixing rounds over the password, then a 32-step chain.
#include "packaging/digest.h"

#include <cstring>

namespace mlx {
namespace {

constexpr int kMixRounds = 128;
constexpr int kChainRounds = 32;
constexpr uint8_t kMixStart = 87;
constexpr uint8_t kMixStep = 115;

uint8_t RotateRight2(uint8_t h) {
  return static_cast<uint8_t>((h >> 2) | (h << 6));
}

}  // namespace

void RunDigestStep(PackagingSettings& settings) {
  settings.scrambling = 0;
  std::memset(settings.digest, 0, sizeof settings.digest);

  const size_t n = strnlen(settings.password, kPasswordStore);
  if (n == 0) return;
  settings.password_flags |= kPasswordGiven;
  settings.scrambling = 1;

  // Each round replaces its digest byte, so only the last eight rounds show;
  // the password is used cyclically.
  const auto* password = reinterpret_cast<const uint8_t*>(settings.password);
  auto a = static_cast<uint8_t>(n + kMixStart);
  size_t c = 0;
  size_t j = 0;
  for (int round = 0; round < kMixRounds; ++round) {
    settings.digest[j] = static_cast<uint8_t>((password[c] * a) ^ a);
    if (++c == n) c = 0;
    a = static_cast<uint8_t>(a + kMixStep);
    j = (j + 1) % kDigestSize;
  }

  // Positions 1..7 then 0, four times: each new byte feeds the next.
  uint8_t h = settings.digest[0];
  j = 1;
  for (int round = 0; round < kChainRounds; ++round) {
    settings.digest[j] ^= RotateRight2(h);
    h = settings.digest[j];
    j = (j + 1) % kDigestSize;
  }
}

}  // namespace mlx
