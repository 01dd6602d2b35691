// The seal attribute over signatures of every length: keys made at random
// when the fuzzer starts (EC keys whose signatures change length with their
// random nonce, and small RSA keys), signatures with up to three attributes
// of any size already there, any trailer. Every seal must come out aligned,
// last, still verifying and the same when sealed again; any other bytes given
// as a signature must be refused or sealed within the same rules. The unit
// tests use fixed keys; the randomness lives here. A broken property prints
// the signature it was given (hex) before it aborts, since a key made at
// random does not come back with the input.
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mlxkit/signature/seal_signature.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};

struct Signer {
  std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>> owned_key;
  std::unique_ptr<X509, Deleter<X509, X509_free>> owned_cert;
  EVP_PKEY* key = owned_key.get();
  X509* cert = owned_cert.get();
};

EVP_PKEY* NewKey(int type, int parameter) {
  EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(type, nullptr);
  EVP_PKEY* key = nullptr;
  if (context != nullptr && EVP_PKEY_keygen_init(context) == 1) {
    const bool set = type == EVP_PKEY_EC
                         ? EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context, parameter) == 1
                         : EVP_PKEY_CTX_set_rsa_keygen_bits(context, parameter) == 1;
    if (set) EVP_PKEY_keygen(context, &key);
  }
  EVP_PKEY_CTX_free(context);
  return key;
}

Signer NewSigner(int type, int parameter) {
  Signer s{decltype(Signer::owned_key)(NewKey(type, parameter)),
           decltype(Signer::owned_cert)(X509_new())};
  if (s.key == nullptr || s.cert == nullptr) std::abort();
  X509_set_version(s.cert, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(s.cert), 1);
  X509_NAME* name = X509_get_subject_name(s.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("seal fuzz"), -1, -1, 0);
  X509_set_issuer_name(s.cert, name);
  X509_gmtime_adj(X509_getm_notBefore(s.cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(s.cert), 3600);
  X509_set_pubkey(s.cert, s.key);
  if (X509_sign(s.cert, s.key, EVP_sha256()) <= 0) std::abort();
  return s;
}

const std::vector<Signer>& Signers() {
  static const std::vector<Signer> signers = [] {
    std::vector<Signer> made;
    made.push_back(NewSigner(EVP_PKEY_EC, NID_X9_62_prime256v1));
    made.push_back(NewSigner(EVP_PKEY_EC, NID_secp384r1));
    made.push_back(NewSigner(EVP_PKEY_RSA, 512));
    made.push_back(NewSigner(EVP_PKEY_RSA, 1024));
    return made;
  }();
  return signers;
}

const char kContent[] = "the signed content";

Bytes Der(PKCS7* p7) {
  unsigned char* out = nullptr;
  const int n = i2d_PKCS7(p7, &out);
  Bytes b(out, out + (n > 0 ? n : 0));
  OPENSSL_free(out);
  return b;
}

// SignedData over kContent with the given unauthenticated attributes, each
// an octet string of that many bytes.
Bytes Signed(const Signer& s, const std::vector<size_t>& blobs) {
  BIO* content = BIO_new_mem_buf(kContent, sizeof kContent - 1);
  PKCS7* p7 = PKCS7_sign(s.cert, s.key, nullptr, content, PKCS7_BINARY);
  BIO_free(content);
  if (p7 == nullptr) std::abort();
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  const int types[] = {NID_pkcs9_unstructuredName, NID_pkcs9_challengePassword,
                       NID_pkcs9_unstructuredAddress};
  for (size_t i = 0; i < blobs.size(); ++i) {
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    const std::string bytes(blobs[i], static_cast<char>('a' + i));
    ASN1_OCTET_STRING_set(value, reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
    PKCS7_add_attribute(si, types[i], V_ASN1_OCTET_STRING, value);
  }
  Bytes der = Der(p7);
  PKCS7_free(p7);
  return der;
}

bool Verifies(const Signer& s, const Bytes& der) {
  const unsigned char* p = der.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  if (p7 == nullptr) return false;
  STACK_OF(X509)* certs = sk_X509_new_null();
  sk_X509_push(certs, s.cert);
  X509_STORE* store = X509_STORE_new();
  BIO* out = BIO_new(BIO_s_mem());
  const bool ok = PKCS7_verify(p7, certs, store, nullptr, out, PKCS7_NOVERIFY) == 1;
  BIO_free(out);
  X509_STORE_free(store);
  sk_X509_free(certs);
  PKCS7_free(p7);
  return ok;
}

const Bytes* g_given = nullptr;  // the signature of the current input

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property failed: %s\nsignature:", what);
  if (g_given != nullptr) {
    for (const uint8_t b : *g_given) std::fprintf(stderr, "%02x", b);
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

using Trailer = std::span<const uint8_t, mlx::kTrailerSize>;

// The seal's rules for a signature it accepted.
void CheckSealed(const Bytes& given, const mlx::kit::SealedSignature& sealed, Trailer trailer) {
  Check(sealed.input_length <= given.size(), "input length past the bytes given");
  Check((8 + sealed.der.size()) % 8 == 0, "the sealed entry is not aligned to 8 bytes");
  Check(sealed.der.size() >= mlx::kTrailerSize &&
            Bytes(sealed.der.end() - mlx::kTrailerSize, sealed.der.end()) ==
                Bytes(trailer.begin(), trailer.end()),
        "the sealed signature does not end with the trailer");
  const auto types = mlx::kit::UnauthenticatedAttributeTypes(sealed.der);
  Check(types.has_value() && !types->empty() && types->back() == mlx::kit::kSealAttributeOid,
        "the seal is not the last attribute");
  const mlx::kit::SealedSignature again = mlx::kit::SealSignature(sealed.der, trailer);
  Check(again.error == mlx::kit::SealError::kNone && again.der == sealed.der,
        "sealing twice changed the signature");
}

}  // namespace

// The keys are made before the first input, so that no input is charged with
// their allocations.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Signers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mlx::fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.Byte();
  uint8_t trailer_bytes[mlx::kTrailerSize] = {};
  const std::string t = in.Take(mlx::kTrailerSize);
  std::copy(t.begin(), t.end(), trailer_bytes);
  const Trailer trailer(trailer_bytes, mlx::kTrailerSize);

  if (mode & 0x80) {
    // Any bytes as a signature: refused, or sealed by the same rules.
    const std::string rest = in.Rest();
    const Bytes given(rest.begin(), rest.end());
    g_given = &given;
    const mlx::kit::SealedSignature sealed = mlx::kit::SealSignature(given, trailer);
    if (sealed.error == mlx::kit::SealError::kNone) CheckSealed(given, sealed, trailer);
    g_given = nullptr;
    return 0;
  }

  const Signer& signer = Signers()[mode % Signers().size()];
  std::vector<size_t> blobs;
  for (size_t i = 0, n = (mode >> 2) % 4; i < n; ++i) blobs.push_back(in.Le16() % 700);
  const Bytes given = Signed(signer, blobs);
  g_given = &given;
  const mlx::kit::SealedSignature sealed = mlx::kit::SealSignature(given, trailer);
  Check(sealed.error == mlx::kit::SealError::kNone, "a signature made here was refused");
  Check(sealed.input_length == given.size(), "the signature's length misread");
  CheckSealed(given, sealed, trailer);
  const auto before = mlx::kit::UnauthenticatedAttributeTypes(given);
  const auto after = mlx::kit::UnauthenticatedAttributeTypes(sealed.der);
  Check(before.has_value() && after.has_value() && after->size() == before->size() + 1 &&
            std::equal(before->begin(), before->end(), after->begin()),
        "the other attributes did not keep their order");
  // The smallest aligned seal: its attribute is head, OID, value set's head,
  // octet string's head, zeros and the trailer (and the head of the
  // attribute list it starts); the structures around it may gain a length
  // byte each. Eight zeros fewer would be aligned too unless such a byte was
  // gained on the way.
  size_t zeros = 0;
  while (zeros + mlx::kTrailerSize < sealed.der.size() &&
         sealed.der[sealed.der.size() - mlx::kTrailerSize - zeros - 1] == 0) {
    ++zeros;
  }
  const size_t attribute = 2 + 21 + 2 + 2 + zeros + mlx::kTrailerSize + (blobs.empty() ? 2 : 0);
  Check(sealed.der.size() >= given.size() + attribute, "the seal is shorter than its attribute");
  const size_t gained = sealed.der.size() - given.size() - attribute;
  Check(gained <= 9, "more length bytes gained than the structures around the seal have");
  Check(zeros < 8 || gained > 0, "eight zeros fewer would be aligned as well");
  Check(zeros < 16, "sixteen zeros or more");
  Check(Verifies(signer, sealed.der), "the sealed signature no longer verifies");
  g_given = nullptr;
  return 0;
}
