// A private key that libcrypto cannot hold: an RSA key whose signing is done
// elsewhere (a Windows key through CNG or CryptoAPI, which may sit on a
// smart card), plugged into libcrypto as an EVP_PKEY with the certificate's
// public key and an RSA method whose sign callback hands the digest over.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mlx::kit {

// Signs a SHA-256 digest with RSA PKCS#1 v1.5 (DigestInfo and padding its
// own): `signature` is the modulus's size, big-endian. False with `why`.
class ExternalRsaSigner {
 public:
  virtual ~ExternalRsaSigner() = default;
  virtual bool SignSha256(std::span<const uint8_t, 32> digest, std::span<uint8_t> signature,
                          std::string& why) = 0;
};

// An EVP_PKEY with `certificate`'s RSA public key whose signatures (SHA-256,
// PKCS#1 v1.5: what an Authenticode signer does) come from `signer`, which
// it owns; any other private operation fails. Null with `why` when the
// certificate's key is not RSA.
EVP_PKEY* MakeExternalRsaKey(X509* certificate, std::unique_ptr<ExternalRsaSigner> signer,
                             std::string& why);

// A certificate's SHA-1 thumbprint as Windows shows it, 40 hex digits:
//   "3A F0 ... 9C"             -> the 20 bytes (spaces between pairs, as the
//   "3af0...9c", "3A:F0:..."      certificate dialog shows it; colons)
// Also without the invisible left-to-right mark (U+200E) that the dialog's
// copy puts in front. nullopt for anything else.
using Thumbprint = std::array<uint8_t, 20>;
std::optional<Thumbprint> ParseThumbprint(std::string_view text);

}  // namespace mlx::kit
