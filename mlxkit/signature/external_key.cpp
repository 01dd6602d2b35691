// MakeExternalRsaKey over libcrypto's RSA_METHOD (deprecated in OpenSSL 3,
// still there in 3.0): an RSA key with a method other than the default one
// is "foreign", so libcrypto keeps it on its legacy path and calls the
// method's sign callback with the digest, where a provider would need the
// private key itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "mlxkit/signature/external_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace mlx::kit {
namespace {

void FreeSigner(void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ExternalRsaSigner*>(pointer);
}

// The RSA ex_data slot that holds each key's ExternalRsaSigner.
int SignerIndex() {
  static const int index = RSA_get_ex_new_index(0, nullptr, nullptr, nullptr, FreeSigner);
  return index;
}

int SignWithExternalKey(int type, const unsigned char* m, unsigned int m_length,
                        unsigned char* sigret, unsigned int* siglen, const RSA* rsa) {
  auto* signer = static_cast<ExternalRsaSigner*>(RSA_get_ex_data(rsa, SignerIndex()));
  if (signer == nullptr || type != NID_sha256 || m_length != 32) {
    ERR_raise_data(ERR_LIB_RSA, ERR_R_OPERATION_FAIL, "the key signs SHA-256 digests only");
    return 0;
  }
  const auto size = static_cast<size_t>(RSA_size(rsa));
  std::string why;
  if (!signer->SignSha256(std::span<const uint8_t, 32>(m, 32), std::span(sigret, size), why)) {
    ERR_raise_data(ERR_LIB_RSA, ERR_R_OPERATION_FAIL, "%s", why.c_str());
    return 0;
  }
  *siglen = static_cast<unsigned int>(size);
  return 1;
}

// The default method with signing replaced; built once, kept for the
// process (keys made with it point at it).
const RSA_METHOD* ExternalMethod() {
  static RSA_METHOD* const method = [] {
    RSA_METHOD* m = RSA_meth_dup(RSA_get_default_method());
    if (m != nullptr &&
        (RSA_meth_set1_name(m, "mlxkit external key") != 1 ||
         RSA_meth_set_sign(m, SignWithExternalKey) != 1)) {
      RSA_meth_free(m);
      m = nullptr;
    }
    return m;
  }();
  return method;
}

std::string LastError() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

EVP_PKEY* MakeExternalRsaKey(X509* certificate, std::unique_ptr<ExternalRsaSigner> signer,
                             std::string& why) {
  ERR_clear_error();
  EVP_PKEY* public_key = X509_get0_pubkey(certificate);
  if (public_key == nullptr || EVP_PKEY_get_base_id(public_key) != EVP_PKEY_RSA) {
    why = "the certificate's key is not an RSA key";
    return nullptr;
  }
  const RSA* from = EVP_PKEY_get0_RSA(public_key);
  const BIGNUM* n = nullptr;
  const BIGNUM* e = nullptr;
  if (from != nullptr) RSA_get0_key(from, &n, &e, nullptr);
  const RSA_METHOD* method = ExternalMethod();
  RSA* rsa = RSA_new();
  BIGNUM* n_copy = n != nullptr ? BN_dup(n) : nullptr;
  BIGNUM* e_copy = e != nullptr ? BN_dup(e) : nullptr;
  if (method == nullptr || rsa == nullptr || n_copy == nullptr || e_copy == nullptr ||
      RSA_set0_key(rsa, n_copy, e_copy, nullptr) != 1) {
    BN_free(n_copy);
    BN_free(e_copy);
    RSA_free(rsa);
    why = "cannot make the key: " + LastError();
    return nullptr;
  }
  // The method first: RSA_set_method ends the old method's use of the key.
  EVP_PKEY* key = EVP_PKEY_new();
  if (RSA_set_method(rsa, method) != 1 || SignerIndex() < 0 ||
      RSA_set_ex_data(rsa, SignerIndex(), signer.get()) != 1 || key == nullptr) {
    RSA_free(rsa);
    EVP_PKEY_free(key);
    why = "cannot make the key: " + LastError();
    return nullptr;
  }
  signer.release();  // the key's ex_data owns it now
  if (EVP_PKEY_assign_RSA(key, rsa) != 1) {
    RSA_free(rsa);
    EVP_PKEY_free(key);
    why = "cannot make the key: " + LastError();
    return nullptr;
  }
  return key;
}

std::optional<Thumbprint> ParseThumbprint(std::string_view text) {
  static constexpr std::string_view kLeftToRightMark = "\xE2\x80\x8E";
  while (text.starts_with(kLeftToRightMark)) text.remove_prefix(kLeftToRightMark.size());
  Thumbprint bytes{};
  size_t digits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A separator stands only between pairs.
    if ((c == ' ' || c == ':') && digits % 2 == 0 && digits > 0 && i + 1 < text.size() &&
        text[i + 1] != ' ' && text[i + 1] != ':')
      continue;
    const int value = HexDigit(c);
    if (value < 0 || digits == 2 * bytes.size()) return std::nullopt;
    bytes[digits / 2] = static_cast<uint8_t>(bytes[digits / 2] << 4 | value);
    ++digits;
  }
  if (digits != 2 * bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace mlx::kit
