// The compiled-program format: launcher template, script body, 64-byte trailer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "packaging/little_endian.h"
#include "packaging/settings.h"

namespace mlx {

inline constexpr size_t kTrailerSize = 64;
inline constexpr uint32_t kTemplateResourceType = 500;
inline constexpr uint16_t kTemplate16ResourceId = 5000;
inline constexpr uint16_t kTemplate32ResourceId = 5010;

// Trailer fields by byte offset; all integers little-endian.
namespace trailer {
inline constexpr size_t kByte0 = 0;           // 1: written 0, not checked
inline constexpr size_t kFormatVersion = 1;   // 1: written 1, above 1 refused
inline constexpr size_t kBodyOffset = 2;      // 4: template size S
inline constexpr size_t kBodyLength = 6;      // 4: body bytes L
inline constexpr size_t kByte10 = 10;         // 1: written 8, not checked
inline constexpr size_t kSecondVersion = 11;  // 1: written 1, above 1 refused
inline constexpr size_t kPasswordFlags = 12;  // 2: bit 0 = password set
inline constexpr size_t kScrambling = 14;     // 1: 1 = body scrambled, above 1 refused
inline constexpr size_t kReserved = 15;       // 35: written 0, not checked
inline constexpr size_t kReserved50 = 50;     // 1: must be 0
inline constexpr size_t kDigest = 51;         // 8: password digest
inline constexpr size_t kMagic = 59;          // 5: "MXHDR", no terminator
inline constexpr size_t kMagicSize = 5;
inline constexpr char kMagicText[] = "MXHDR";

inline constexpr uint8_t kFormatVersionValue = 1;
inline constexpr uint8_t kByte10Value = 8;
inline constexpr uint8_t kSecondVersionValue = 1;
}  // namespace trailer

static_assert(trailer::kDigest + kDigestSize == trailer::kMagic);
static_assert(trailer::kMagic + trailer::kMagicSize == kTrailerSize,
              "the magic must end the trailer");
static_assert(sizeof(trailer::kMagicText) == trailer::kMagicSize + 1);

// Fills the 64 bytes at `t` as the compile operation writes them, with body
// length 0; the length is filled in as the body is written.
void BuildTrailer(uint8_t* t, const PackagingSettings& settings, uint32_t body_offset);
void SetTrailerBodyLength(uint8_t* t, uint32_t length);

// "Is it compiled": the last five bytes are the magic, nothing else is looked at.
bool HasTrailerMagic(const uint8_t* t);

enum class TrailerCheck {
  kAccepted,
  kVersionError,  // a version byte or the scrambling flag above 1, or byte 50 not 0
};

// Acceptance of a trailer whose magic has been found.
TrailerCheck CheckTrailer(const uint8_t* t);

inline uint32_t TrailerBodyOffset(const uint8_t* t) { return GetLe32(t + trailer::kBodyOffset); }
inline uint32_t TrailerBodyLength(const uint8_t* t) { return GetLe32(t + trailer::kBodyLength); }
// Whether a file of `file_size` bytes holds the body the trailer records,
// ahead of the trailer itself: body offset + body length + 64 <= size.
inline bool TrailerBodyFits(const uint8_t* t, uint64_t file_size) {
  return uint64_t{TrailerBodyOffset(t)} + TrailerBodyLength(t) + kTrailerSize <= file_size;
}
inline bool TrailerHasPassword(const uint8_t* t) { return (t[trailer::kPasswordFlags] & 1) != 0; }
inline bool TrailerIsScrambled(const uint8_t* t) { return t[trailer::kScrambling] == 1; }

}  // namespace mlx
