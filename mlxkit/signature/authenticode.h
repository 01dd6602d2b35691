// An Authenticode signature made and checked in-process with libcrypto: the
// image hash of a PE file, the PKCS#7 SignedData over it (content
// SpcIndirectDataContent, SHA-256), and the checks of a signer's certificate.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mlx::kit {

inline constexpr size_t kImageHashSize = 32;  // SHA-256
using ImageHash = std::array<uint8_t, kImageHashSize>;

// The image hash, fed the file's bytes in order from offset 0 up to the
// certificate table (or, when signing, up to where the table will start:
// the file padded with zeros to 8 bytes). The checksum field and the
// security directory entry are left out wherever the blocks fall.
class ImageHasher {
 public:
  ImageHasher(uint32_t checksum_offset, uint32_t directory_offset);
  ~ImageHasher();
  ImageHasher(const ImageHasher&) = delete;
  ImageHasher& operator=(const ImageHasher&) = delete;

  void Add(const uint8_t* bytes, size_t size);
  ImageHash Finish();

 private:
  void Take(const uint8_t* bytes, size_t size);

  EVP_MD_CTX* context_;
  uint64_t at_ = 0;  // file offset of the next byte
  uint32_t checksum_offset_;
  uint32_t directory_offset_;
  bool failed_ = false;
};

// A signer: the certificate, its private key and the rest of its chain, in
// the order given (signer first when they came from a PEM file).
class SignerKey {
 public:
  SignerKey() = default;
  ~SignerKey();
  SignerKey(const SignerKey&) = delete;
  SignerKey& operator=(const SignerKey&) = delete;

  X509* certificate() const { return chain_.empty() ? nullptr : chain_.front(); }
  EVP_PKEY* key() const { return key_; }
  const std::vector<X509*>& chain() const { return chain_; }

  // Each takes ownership.
  void AddCertificate(X509* certificate) { chain_.push_back(certificate); }
  void SetKey(EVP_PKEY* key);

 private:
  std::vector<X509*> chain_;
  EVP_PKEY* key_ = nullptr;
};

// Loading a signer; `why` says what is wrong when not kLoaded.
enum class KeyLoad { kLoaded, kFailed };

// A PEM certificate chain (signer first) and a PEM private key, encrypted
// or not; `password` null when none was given. An encrypted key is never
// asked for on a terminal.
KeyLoad LoadPemSigner(std::string_view certificates, std::string_view key,
                      const std::string* password, SignerKey& signer, std::string& why);

// The PEM certificate chain alone (signer first), for a key from elsewhere.
KeyLoad LoadPemCertificates(std::string_view certificates, SignerKey& signer, std::string& why);

// A PKCS#12 (.pfx) file with one private key, its certificate and maybe more
// of its chain; `password` null when none was given (tried as empty).
KeyLoad LoadPfxSigner(std::string_view pfx, const std::string* password, SignerKey& signer,
                      std::string& why);

// Whether `signer` can sign code at `now`: the key belongs to the
// certificate, the certificate is valid at that time, and its extended key
// usage (when it has one) includes code signing and its key usage (when it
// has one) digital signatures. The reason when not, or an empty string.
std::string CheckSigner(const SignerKey& signer, std::time_t now);

struct SignatureTexts {
  std::string description;  // SpcSpOpusInfo programName; empty: none
  std::string url;          // SpcSpOpusInfo moreInfo; empty: none
};

// The DER of a PKCS#7 ContentInfo (SignedData) that signs `hash` as the
// image hash of a PE file: content SpcIndirectDataContent, authenticated
// attributes content type, SpcSpOpusInfo and message digest (no signing
// time, so the same inputs give the same bytes with an RSA key), and the
// signer's chain. Empty with `why` on failure.
std::vector<uint8_t> MakeSignature(const SignerKey& signer, const ImageHash& hash,
                                   const SignatureTexts& texts, std::string& why);

// An RFC 3161 time-stamp request for `signature` (the DER MakeSignature
// gave): the SHA-256 of its signer's signature value, a random 64-bit
// nonce, the TSA's certificate asked for. Empty with `why` on failure.
std::vector<uint8_t> MakeTimestampRequest(std::span<const uint8_t> signature, std::string& why);

// `signature` with the time-stamp token of `reply` added as the signer's
// RFC 3161 counter-signature (unauthenticated attribute 1.3.6.1.4.1.311.3.3.1),
// once the reply is checked against `request`: granted, for that digest and
// that nonce, its token's signature intact. Empty with `why` on failure.
std::vector<uint8_t> AddTimestamp(std::span<const uint8_t> signature,
                                  std::span<const uint8_t> request,
                                  std::span<const uint8_t> reply, std::string& why);

// What CheckSignature found.
struct SignatureCheck {
  bool valid = false;
  std::string why;        // when not valid
  ImageHash signed_hash{};  // the image hash the signature covers
  std::string signer;     // the signer certificate's subject, one line
  bool chain_checked = false;
  bool timestamped = false;  // an RFC 3161 token for this signature is there
};

// Checks the PKCS#7 DER of an Authenticode signature: SignedData with one
// signer, SpcIndirectDataContent of a PE image with a SHA-256 digest,
// content type and message digest attributes that agree, and the signature
// over them. With `trusted` (PEM certificates; empty: not checked) also the
// signer's chain up to one of them, and its code-signing usage. The image
// hash itself is the caller's to compare with signed_hash.
SignatureCheck CheckSignature(std::span<const uint8_t> der, std::string_view trusted);

}  // namespace mlx::kit
