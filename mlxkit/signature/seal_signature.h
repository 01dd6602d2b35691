// The seal inside an Authenticode signature: a copy of a compiled program's
// 64-byte trailer as the end of the last unauthenticated attribute of the
// PKCS#7 signer info, so that it ends the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packaging/format.h"

namespace mlx::kit {

// The seal attribute's type: an OID under 2.25 (derived from a UUID, which
// needs no registration). Its one value is an OCTET STRING of zeros followed
// by the trailer; the zeros size the signature.
inline constexpr char kSealAttributeOid[] = "2.25.22303383595427988686618632979662977263";

enum class SealError {
  kNone,
  kNotSignedData,  // not a DER PKCS#7 SignedData
  kSignerCount,    // not exactly one signer info
  kNotDer,         // re-encoding would change bytes outside the seal
  kNoFit,          // no attribute length gives an aligned certificate entry
};

struct SealedSignature {
  SealError error = SealError::kNone;
  size_t input_length = 0;   // DER length of the signature read (padding after it excluded)
  std::vector<uint8_t> der;  // the sealed signature
};

// `signature` starts with the PKCS#7 DER (bytes after its end are ignored).
// Removes any earlier seal attribute, appends a new one as the last
// unauthenticated attribute, and sizes it so that 8 + the DER length is a
// multiple of 8: the certificate entry then needs no padding. Every other
// byte of the signature is kept as it was, the order of the other attributes
// included (they are unsigned, so the signature stays valid).
SealedSignature SealSignature(std::span<const uint8_t> signature,
                              std::span<const uint8_t, kTrailerSize> trailer);

// The types of the signer's unauthenticated attributes in their order, as
// dotted OIDs; nullopt when `signature` is not a SignedData with one signer.
std::optional<std::vector<std::string>> UnauthenticatedAttributeTypes(
    std::span<const uint8_t> signature);

const char* DescribeSealError(SealError error);

}  // namespace mlx::kit
