// Temporary names beside an output, no longer than the output's path.
#include "packaging/temporary_name.h"

#include <cstring>

namespace mlx {

bool MakeTemporaryName(const char* output_path, uint32_t seed, CharStepper next,
                       char (&out)[kPathStore]) {
  out[0] = '\0';
  // A length equal to kPathStore means there is no terminator within the store, so the name is
  // refused.
  const size_t length = strnlen(output_path, kPathStore);
  if (length == kPathStore) return false;
  const auto directory = static_cast<size_t>(FindBaseName(output_path, next) - output_path);
  const size_t base = length - directory;
  if (base < 2) return false;
  constexpr size_t kMostDigits = 8;
  // The name gets at most eight digits, so '~' plus the digits matches the base name's length.
  // "a.EXE" has a base of 5, so it gets 4 digits.
  const size_t digits = base - 1 < kMostDigits ? base - 1 : kMostDigits;

  static const char kHex[] = "0123456789abcdef";
  std::memcpy(out, output_path, directory);
  char* name = out + directory;
  name[0] = '~';
  // Digits are taken from the top nibble down, so 0x1234ABCD with 4 digits gives "1234".
  for (size_t i = 0; i < digits; ++i) name[1 + i] = kHex[(seed >> (28 - 4 * i)) & 0xF];
  name[1 + digits] = '\0';
  return true;
}

// A linear congruential step, which wraps mod 2^32 through unsigned arithmetic.
uint32_t NextTemporarySeed(uint32_t seed) { return seed * 1664525u + 1013904223u; }

}  // namespace mlx
