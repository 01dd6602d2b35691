// The seal attribute over PKCS#7 signatures made here with OpenSSL: an
// aligned size whatever DER length boundary the other attributes bring, the
// seal last with the others kept in order, the signature still valid,
// sealing twice the same; signatures that are refused, and memory running
// out at each allocation of a seal. The signer is a fixed key and
// certificate, so every run seals the same bytes.
#include "mlxkit/signature/seal_signature.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mlx::kit {
namespace {

using Bytes = std::vector<uint8_t>;

// OpenSSL's allocations go through these, so that a test can make them
// fail: armed with a count (allocations_left not negative), that many
// allocations succeed and every later one fails. OpenSSL takes them only
// before its first allocation, so a static initialiser sets them, before main.
long allocations_left = -1;

bool AllocationFails() {
  if (allocations_left < 0) return false;
  if (allocations_left == 0) return true;
  --allocations_left;
  return false;
}
void* MaybeMalloc(size_t size, const char*, int) {
  return AllocationFails() ? nullptr : std::malloc(size);
}
void* MaybeRealloc(void* p, size_t size, const char*, int) {
  return AllocationFails() ? nullptr : std::realloc(p, size);
}
void PlainFree(void* p, const char*, int) { std::free(p); }
const bool kAllocationsHooked = CRYPTO_set_mem_functions(MaybeMalloc, MaybeRealloc, PlainFree) == 1;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// The fixed 1024-bit RSA key of keys/: RSA signatures of one key have one
// length and, with the fixed certificate and signing time below, the same
// bytes on every run. (An ECDSA signature changes length with its random
// nonce.)
EVP_PKEY* ReadKey() {
  BioPtr file(BIO_new_file(MLX_TEST_KEYS "/signature.key", "r"));
  return file ? PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr;
}

// Every time these tests write, as ASN.1 UTCTime.
constexpr char kFixedTime[] = "260101000000Z";

// A self-signed certificate for the fixed key, with a fixed serial and dates.
struct Signer {
  KeyPtr key{ReadKey()};
  CertPtr cert{X509_new()};
  bool made = false;
  Signer() {
    if (!key) return;
    X509_NAME* name = X509_get_subject_name(cert.get());
    made = X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
           ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                      reinterpret_cast<const unsigned char*>("seal test"), -1,
                                      -1, 0) == 1 &&
           X509_set_issuer_name(cert.get(), name) == 1 &&
           ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), kFixedTime) == 1 &&
           ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "491231235959Z") == 1 &&
           X509_set_pubkey(cert.get(), key.get()) == 1 &&
           X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  }
};

const Signer& TheSigner() {
  static const Signer signer;
  return signer;
}

Bytes Der(PKCS7* p7) {
  unsigned char* out = nullptr;
  const int n = i2d_PKCS7(p7, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return b;
}

Pkcs7Ptr Read(const Bytes& der) {
  const unsigned char* p = der.data();
  return Pkcs7Ptr(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
}

const char kContent[] = "the signed content";

// SignedData over kContent with `blob` bytes of unauthenticated attribute
// (none when 0), as osslsigncode adds one. The signing time is fixed (OpenSSL
// adds the current one only when there is none).
Pkcs7Ptr Signed(size_t blob) {
  const Signer& s = TheSigner();
  BioPtr content(BIO_new_mem_buf(kContent, sizeof kContent - 1));
  Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_BINARY | PKCS7_PARTIAL));
  if (!p7) return p7;
  PKCS7_SIGNER_INFO* si =
      PKCS7_sign_add_signer(p7.get(), s.cert.get(), s.key.get(), EVP_sha256(), PKCS7_BINARY);
  ASN1_TIME* when = ASN1_TIME_new();
  if (si == nullptr || when == nullptr || ASN1_TIME_set_string(when, kFixedTime) != 1 ||
      PKCS7_add0_attrib_signing_time(si, when) != 1) {
    ASN1_TIME_free(when);
    return nullptr;
  }
  if (PKCS7_final(p7.get(), content.get(), PKCS7_BINARY) != 1) return nullptr;
  if (blob > 0) {
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    const std::string bytes(blob, 'z');
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(blob));
    PKCS7_add_attribute(si, NID_pkcs9_unstructuredName, V_ASN1_OCTET_STRING, value);
  }
  return p7;
}

bool Verifies(const Bytes& der) {
  const Pkcs7Ptr p7 = Read(der);
  if (!p7) return false;
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, TheSigner().cert.get());
  X509_STORE* store = X509_STORE_new();
  BioPtr out(BIO_new(BIO_s_mem()));
  const bool ok = PKCS7_verify(p7.get(), certs, store, nullptr, out.get(), PKCS7_NOVERIFY) == 1;
  X509_STORE_free(store);
  sk_X509_free(certs);
  return ok;
}

Bytes Trailer(uint8_t seed) {
  Bytes t(kTrailerSize);
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(seed + i * 7);
  return t;
}

// The seal's filler: the zero bytes between its octet string's head and
// the trailer.
size_t ZerosBeforeTrailer(const Bytes& sealed) {
  size_t zeros = 0;
  while (zeros + kTrailerSize < sealed.size() && sealed[sealed.size() - kTrailerSize - zeros - 1] == 0) ++zeros;
  return zeros;
}

SealedSignature Seal(const Bytes& der, const Bytes& trailer) {
  return SealSignature(der, std::span<const uint8_t, kTrailerSize>(trailer.data(), kTrailerSize));
}

// Blob sizes from none to 400 bytes take the attribute list, the signer info
// and the whole signature across the one-, two- and three-byte DER lengths
// (127/128 and 255/256): every one comes out aligned with the seal last.
TEST(SealSignature, AlignedAndLastAcrossLengthBoundaries) {
  ASSERT_TRUE(TheSigner().made) << "no signer from " MLX_TEST_KEYS "/signature.key";
  const std::string blob_type = "1.2.840.113549.1.9.2";  // unstructuredName
  const Bytes trailer = Trailer(1);
  for (size_t blob = 0; blob <= 400; ++blob) {
    SCOPED_TRACE("blob of " + std::to_string(blob) + " bytes");
    const Pkcs7Ptr p7 = Signed(blob);
    ASSERT_TRUE(p7);
    const Bytes der = Der(p7.get());
    ASSERT_TRUE(Verifies(der));

    const SealedSignature sealed = Seal(der, trailer);
    ASSERT_EQ(sealed.error, SealError::kNone) << DescribeSealError(sealed.error);
    EXPECT_EQ(sealed.input_length, der.size());
    EXPECT_EQ((8 + sealed.der.size()) % 8, 0u) << "size " << sealed.der.size();
    // The smallest seal. Its attribute: head, OID, value set's head, octet
    // string's head, zeros and the trailer (and the head of the attribute
    // list it starts); the structures around it may gain a length byte each.
    // Eight zeros fewer would be aligned too unless such a byte was gained on
    // the way; it can skip the aligned size once here (the structures that
    // can gain one lie a few bytes apart), so fewer than sixteen zeros.
    const size_t zeros = ZerosBeforeTrailer(sealed.der);
    const size_t attribute = 2 + 21 + 2 + 2 + zeros + kTrailerSize + (blob == 0 ? 2 : 0);
    ASSERT_GE(sealed.der.size(), der.size() + attribute);
    const size_t gained = sealed.der.size() - der.size() - attribute;
    EXPECT_LE(gained, 9u);
    EXPECT_TRUE(zeros < 8 || gained > 0) << zeros << " zeros: eight fewer would be aligned as well";
    EXPECT_LT(zeros, 16u);
    EXPECT_TRUE(Bytes(sealed.der.end() - kTrailerSize, sealed.der.end()) == trailer);
    const auto types = UnauthenticatedAttributeTypes(sealed.der);
    ASSERT_TRUE(types.has_value());
    std::vector<std::string> want;
    if (blob > 0) want.push_back(blob_type);
    want.push_back(kSealAttributeOid);
    EXPECT_EQ(*types, want);
    EXPECT_TRUE(Verifies(sealed.der)) << "the sealed signature no longer verifies";

    const SealedSignature again = Seal(sealed.der, trailer);
    EXPECT_EQ(again.error, SealError::kNone);
    EXPECT_TRUE(again.der == sealed.der) << "sealing twice changed the signature";
  }
}

// Padding after the DER is not part of the signature; a new trailer replaces
// the old seal instead of adding a second one.
TEST(SealSignature, PaddingIgnoredAndSealReplaced) {
  ASSERT_TRUE(TheSigner().made) << "no signer from " MLX_TEST_KEYS "/signature.key";
  const Bytes der = Der(Signed(10).get());
  Bytes padded = der;
  padded.resize(der.size() + 6, 0);
  const SealedSignature first = Seal(padded, Trailer(1));
  ASSERT_EQ(first.error, SealError::kNone);
  EXPECT_EQ(first.input_length, der.size());
  const SealedSignature second = Seal(first.der, Trailer(2));
  ASSERT_EQ(second.error, SealError::kNone);
  EXPECT_EQ(UnauthenticatedAttributeTypes(second.der)->size(), 2u);
  EXPECT_TRUE(Bytes(second.der.end() - kTrailerSize, second.der.end()) == Trailer(2));
  EXPECT_EQ(second.der.size(), first.der.size());
}

TEST(SealSignature, Refusals) {
  ASSERT_TRUE(TheSigner().made) << "no signer from " MLX_TEST_KEYS "/signature.key";
  const Signer& s = TheSigner();
  // Two signers: Authenticode has one, and a sealed file would have two ends.
  BioPtr content(BIO_new_mem_buf(kContent, sizeof kContent - 1));
  Pkcs7Ptr two(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, PKCS7_BINARY | PKCS7_PARTIAL));
  ASSERT_TRUE(two);
  ASSERT_NE(PKCS7_sign_add_signer(two.get(), s.cert.get(), s.key.get(), EVP_sha256(), 0), nullptr);
  ASSERT_NE(PKCS7_sign_add_signer(two.get(), s.cert.get(), s.key.get(), EVP_sha384(), 0), nullptr);
  ASSERT_EQ(PKCS7_final(two.get(), content.get(), PKCS7_BINARY), 1);
  // A PKCS#7 of another content type.
  Pkcs7Ptr data(PKCS7_new());
  PKCS7_set_type(data.get(), NID_pkcs7_data);
  // The same signature written with indefinite lengths (BER).
  const Pkcs7Ptr one = Signed(0);
  unsigned char* ndef = nullptr;
  const int ndef_length = i2d_PKCS7_NDEF(one.get(), &ndef);
  ASSERT_GT(ndef_length, 0);
  const Bytes ber(ndef, ndef + ndef_length);
  OPENSSL_free(ndef);
  Bytes cut = Der(one.get());
  cut.pop_back();

  struct Row {
    const char* what;
    Bytes der;
    SealError error;
  };
  const Row rows[] = {
      {"garbage", Bytes(100, 0x30), SealError::kNotSignedData},
      {"empty", Bytes{}, SealError::kNotSignedData},
      {"data, not signed data", Der(data.get()), SealError::kNotSignedData},
      {"two signers", Der(two.get()), SealError::kSignerCount},
      {"indefinite lengths", ber, SealError::kNotDer},
      {"cut short", cut, SealError::kNotSignedData},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Seal(row.der, Trailer(1)).error, row.error);
  }
}

// Memory running out at each allocation of a seal in turn: always a
// refusal with no signature, never a crash. Where the seal attribute itself
// cannot be made, the refusal is kNoFit; no input reaches that otherwise,
// since one of the 1024 filler sizes always gives an aligned entry.
TEST(SealSignature, EveryAllocationThatFailsIsARefusal) {
  ASSERT_TRUE(kAllocationsHooked) << "OpenSSL allocated before the test could set its functions";
  ASSERT_TRUE(TheSigner().made) << "no signer from " MLX_TEST_KEYS "/signature.key";
  const Bytes der = Der(Signed(10).get());
  const Bytes trailer = Trailer(1);
  std::map<SealError, int> refusals;
  SealedSignature sealed;
  for (long succeeding = 0;; ++succeeding) {
    ASSERT_LT(succeeding, 100000) << "a seal still fails after that many allocations";
    allocations_left = succeeding;
    sealed = Seal(der, trailer);
    allocations_left = -1;
    if (sealed.error == SealError::kNone) break;
    EXPECT_TRUE(sealed.der.empty()) << "after " << succeeding << " allocations";
    refusals[sealed.error] += 1;
  }
  EXPECT_GT(refusals[SealError::kNoFit], 0) << "no allocation that failed gave kNoFit";
  EXPECT_TRUE(sealed.der == Seal(der, trailer).der) << "the failures changed a later seal";
}

}  // namespace
}  // namespace mlx::kit
