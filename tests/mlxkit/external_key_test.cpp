// An RSA key that signs elsewhere (external_key.h), as a Windows store key
// does: stood in for by a signer that signs with the fixed test key through
// libcrypto, so the same signature must come out as from the key itself;
// a failing signer's reason reaches the message, and a signer with another
// key makes a signature that the check refuses. The thumbprint's reading.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "mlxkit/signature/authenticode.h"
#include "mlxkit/signature/external_key.h"

namespace mlx::kit {
namespace {

EVP_PKEY* ReadKey(const char* path) {
  BIO* file = BIO_new_file(path, "r");
  EVP_PKEY* key = file != nullptr ? PEM_read_bio_PrivateKey(file, nullptr, nullptr, nullptr)
                                  : nullptr;
  BIO_free(file);
  return key;
}

// A self-signed certificate of `key`, fixed serial and dates.
X509* SelfSigned(EVP_PKEY* key) {
  X509* cert = X509_new();
  X509_NAME* name = X509_get_subject_name(cert);
  const bool made =
      X509_set_version(cert, X509_VERSION_3) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(cert), 7) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>("external key test"), -1,
                                 -1, 0) == 1 &&
      X509_set_issuer_name(cert, name) == 1 &&
      ASN1_TIME_set_string(X509_getm_notBefore(cert), "260101000000Z") == 1 &&
      ASN1_TIME_set_string(X509_getm_notAfter(cert), "491231235959Z") == 1 &&
      X509_set_pubkey(cert, key) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
  if (!made) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

// Signs through libcrypto with `key` (not owned), as a store's key would
// sign: SHA-256 DigestInfo, PKCS#1 v1.5. Counts its calls.
class LibcryptoSigner final : public ExternalRsaSigner {
 public:
  LibcryptoSigner(EVP_PKEY* key, int* calls, const char* failure = nullptr)
      : key_(key), calls_(calls), failure_(failure) {}
  bool SignSha256(std::span<const uint8_t, 32> digest, std::span<uint8_t> signature,
                  std::string& why) override {
    ++*calls_;
    if (failure_ != nullptr) {
      why = failure_;
      return false;
    }
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key_, nullptr);
    size_t length = signature.size();
    const bool done = context != nullptr && EVP_PKEY_sign_init(context) == 1 &&
                      EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
                      EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
                      EVP_PKEY_sign(context, signature.data(), &length, digest.data(),
                                    digest.size()) == 1 &&
                      length == signature.size();
    EVP_PKEY_CTX_free(context);
    if (!done) why = "libcrypto did not sign";
    return done;
  }

 private:
  EVP_PKEY* key_;
  int* calls_;
  const char* failure_;
};

std::string CertificatePem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

struct Keys {
  EVP_PKEY* key = ReadKey(MLX_TEST_KEYS "/signer.key");  // 2048 bits, as tsa.key
  EVP_PKEY* other = ReadKey(MLX_TEST_KEYS "/tsa.key");
  X509* cert = key != nullptr ? SelfSigned(key) : nullptr;
  ~Keys() {
    X509_free(cert);
    EVP_PKEY_free(key);
    EVP_PKEY_free(other);
  }
};

ImageHash SomeHash() {
  ImageHash hash{};
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 7 + 1);
  return hash;
}

TEST(ExternalKey, SignsTheSameBytesAsTheKeyItself) {
  Keys keys;
  ASSERT_NE(keys.cert, nullptr) << "no key in " MLX_TEST_KEYS "/signer.key";
  const SignatureTexts texts{"external", "https://example.invalid/"};
  std::string why;

  SignerKey direct;
  direct.AddCertificate(X509_dup(keys.cert));
  EVP_PKEY_up_ref(keys.key);
  direct.SetKey(keys.key);
  const std::vector<uint8_t> expected = MakeSignature(direct, SomeHash(), texts, why);
  ASSERT_FALSE(expected.empty()) << why;

  int calls = 0;
  SignerKey external;
  external.AddCertificate(X509_dup(keys.cert));
  EVP_PKEY* key =
      MakeExternalRsaKey(keys.cert, std::make_unique<LibcryptoSigner>(keys.key, &calls), why);
  ASSERT_NE(key, nullptr) << why;
  external.SetKey(key);
  EXPECT_EQ(CheckSigner(external, 1'800'000'000), "");
  const std::vector<uint8_t> got = MakeSignature(external, SomeHash(), texts, why);
  ASSERT_FALSE(got.empty()) << why;
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(got == expected) << "the external key's signature differs from the key's own";
  const SignatureCheck check = CheckSignature(got, CertificatePem(keys.cert));
  EXPECT_TRUE(check.valid) << check.why;
  EXPECT_TRUE(check.signed_hash == SomeHash());
}

TEST(ExternalKey, FailureCarriesItsReason) {
  Keys keys;
  ASSERT_NE(keys.cert, nullptr);
  int calls = 0;
  std::string why;
  SignerKey external;
  external.AddCertificate(X509_dup(keys.cert));
  external.SetKey(MakeExternalRsaKey(
      keys.cert,
      std::make_unique<LibcryptoSigner>(keys.key, &calls, "the smart card was taken out"), why));
  ASSERT_NE(external.key(), nullptr) << why;
  EXPECT_TRUE(MakeSignature(external, SomeHash(), {}, why).empty());
  EXPECT_EQ(calls, 1);
  EXPECT_NE(why.find("cannot make the signature: "), std::string::npos) << why;
  EXPECT_NE(why.find("the smart card was taken out"), std::string::npos) << why;
}

// The store ties the key to the certificate; when the key that signs is
// another one all the same, the check of what was signed refuses it.
TEST(ExternalKey, AnotherKeysSignatureIsRefused) {
  Keys keys;
  ASSERT_NE(keys.cert, nullptr);
  ASSERT_NE(keys.other, nullptr) << "no key in " MLX_TEST_KEYS "/tsa.key";
  int calls = 0;
  std::string why;
  SignerKey external;
  external.AddCertificate(X509_dup(keys.cert));
  external.SetKey(MakeExternalRsaKey(
      keys.cert, std::make_unique<LibcryptoSigner>(keys.other, &calls), why));
  ASSERT_NE(external.key(), nullptr) << why;
  const std::vector<uint8_t> signature = MakeSignature(external, SomeHash(), {}, why);
  ASSERT_FALSE(signature.empty()) << why;
  EXPECT_EQ(calls, 1);
  const SignatureCheck check = CheckSignature(signature, CertificatePem(keys.cert));
  EXPECT_FALSE(check.valid);
}

TEST(ExternalKey, NotAnRsaCertificate) {
  // EVP_EC_gen casts its argument's const away; the call it stands for takes
  // the curve's name as a char array.
  char curve[] = "P-256";
  EVP_PKEY* ec = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve);
  ASSERT_NE(ec, nullptr);
  X509* cert = SelfSigned(ec);
  ASSERT_NE(cert, nullptr);
  int calls = 0;
  std::string why;
  EXPECT_EQ(MakeExternalRsaKey(cert, std::make_unique<LibcryptoSigner>(ec, &calls), why), nullptr);
  EXPECT_EQ(why, "the certificate's key is not an RSA key");
  X509_free(cert);
  EVP_PKEY_free(ec);
}

TEST(ExternalKey, ParseThumbprint) {
  const Thumbprint expected{0x3a, 0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                            0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x00, 0x9c};
  struct Row {
    const char* text;
    bool good;
  };
  const Row rows[] = {
      {"3af00123456789abcdef1032547698badcfe009c", true},
      {"3AF00123456789ABCDEF1032547698BADCFE009C", true},
      {"3a f0 01 23 45 67 89 ab cd ef 10 32 54 76 98 ba dc fe 00 9c", true},
      {"3A:F0:01:23:45:67:89:AB:CD:EF:10:32:54:76:98:BA:DC:FE:00:9C", true},
      {"\xE2\x80\x8E" "3a f0 01 23 45 67 89 ab cd ef 10 32 54 76 98 ba dc fe 00 9c", true},
      {"", false},
      {"3af00123456789abcdef1032547698badcfe009", false},    // 39 digits
      {"3af00123456789abcdef1032547698badcfe009c0", false},  // 41
      {"3af00123456789abcdef1032547698badcfe00 9c ", false},  // trailing space
      {" 3af00123456789abcdef1032547698badcfe009c", false},  // leading space
      {"3a  f00123456789abcdef1032547698badcfe009c", false},  // two separators
      {"3 af00123456789abcdef1032547698badcfe009c", false},  // inside a pair
      {"3af00123456789abcdef1032547698badcfe009g", false},   // not hex
      {"0x3af00123456789abcdef1032547698badcfe00", false},
      {"3af00123456789abcdef1032547698badcfe009c3af00123456789abcdef1032547698badcfe009c",
       false},  // a SHA-256 thumbprint's length (as 80 digits)
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("\"") + row.text + "\"");
    const std::optional<Thumbprint> got = ParseThumbprint(row.text);
    ASSERT_EQ(got.has_value(), row.good);
    if (got) {
      EXPECT_TRUE(*got == expected);
    }
  }
}

}  // namespace
}  // namespace mlx::kit
