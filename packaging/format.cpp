// Writing and checking the 64-byte trailer.
#include "packaging/format.h"

#include <cstring>

namespace mlx {

void BuildTrailer(uint8_t* t, const PackagingSettings& settings, uint32_t body_offset) {
  // Zeroing first covers every field not set below: byte 0, the body length at 6 (filled in later
  // by SetTrailerBodyLength) and bytes 15 to 49.
  std::memset(t, 0, kTrailerSize);
  t[trailer::kFormatVersion] = trailer::kFormatVersionValue;
  SetLe32(t + trailer::kBodyOffset, body_offset);
  t[trailer::kByte10] = trailer::kByte10Value;
  t[trailer::kSecondVersion] = trailer::kSecondVersionValue;
  SetLe16(t + trailer::kPasswordFlags, settings.password_flags);
  t[trailer::kScrambling] = settings.scrambling;
  t[trailer::kReserved50] = 0;
  std::memcpy(t + trailer::kDigest, settings.digest, kDigestSize);
  std::memcpy(t + trailer::kMagic, trailer::kMagicText, trailer::kMagicSize);
}

void SetTrailerBodyLength(uint8_t* t, uint32_t length) {
  SetLe32(t + trailer::kBodyLength, length);
}

bool HasTrailerMagic(const uint8_t* t) {
  return std::memcmp(t + trailer::kMagic, trailer::kMagicText, trailer::kMagicSize) == 0;
}

TrailerCheck CheckTrailer(const uint8_t* t) {
  // Only the two version bytes, the scrambling flag and byte 50 are judged; bytes 0 and 10 and the
  // reserved run may hold anything.
  if (t[trailer::kFormatVersion] > 1 || t[trailer::kSecondVersion] > 1 ||
      t[trailer::kScrambling] > 1 || t[trailer::kReserved50] != 0) {
    return TrailerCheck::kVersionError;
  }
  return TrailerCheck::kAccepted;
}

}  // namespace mlx
