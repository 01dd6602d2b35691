// LoadStoreSigner in mlxkit.exe: the certificate from the user's or the
// machine's "MY" store by its SHA-1 thumbprint, the chain Windows builds for
// it, and its private key where it lies (software, smart card, token) as
// CryptAcquireCertificatePrivateKey hands it out: a CNG key signs with
// NCryptSignHash, a CryptoAPI key with CryptSignHash. libcrypto sees an
// external RSA key (external_key.h).
#include <windows.h>
#include <wincrypt.h>
#include <ncrypt.h>

#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mlxkit/signature/store_key.h"

namespace mlx::kit {
namespace {

// Certificates are sought with both the X.509 and the PKCS #7 encoding type set.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// "0x80092004: Cannot find object or property" (English where the system
// has it), for messages that name what failed.
std::string Reason(DWORD code) {
  // The bare hex code is what Reason returns when no system text is found or the text converts to
  // nothing.
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0;
  constexpr DWORD kLanguages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
  // English is tried first, then the neutral language; the loop stops at the first language
  // FormatMessageW has text for, so a length of 0 after it means neither had any.
  for (const DWORD language : kLanguages) {
    length = FormatMessageW(flags, nullptr, code, language, reinterpret_cast<wchar_t*>(&text), 0,
                            nullptr);
    if (length != 0) break;
  }
  if (length == 0 || text == nullptr) return number;
  // Trailing line ends, spaces and full stops go, so the text reads well after "0x...: "; "Access
  // is denied.\r\n" becomes "Access is denied".
  while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' ||
                        text[length - 1] == L' ' || text[length - 1] == L'.'))
    --length;
  std::string utf8;
  // The first call only measures the UTF-8 size and the second fills the string; if the size is 0,
  // utf8 stays empty and the plain number is returned.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
  if (size > 0) {
    utf8.resize(static_cast<size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                        nullptr);
  }
  // FORMAT_MESSAGE_ALLOCATE_BUFFER made FormatMessageW allocate `text`, so LocalFree releases it.
  LocalFree(text);
  return utf8.empty() ? number : std::string(number) + ": " + utf8;
}

// Two uppercase hex digits per byte with no separators, so messages name the certificate in one
// plain form.
std::string Hex(const Thumbprint& thumbprint) {
  std::string text;
  for (const uint8_t byte : thumbprint) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}

// Deleters that let unique_ptr release each context with its matching CryptoAPI call.
struct CertificateFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;

struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};

// The certificate in `location`'s MY store; null when that store is not
// there or does not hold it. The context keeps its store open.
CertificatePtr FindCertificate(DWORD location, const Thumbprint& thumbprint) {
  // Opened read-only and only if it already exists, so looking in a location that has no MY store
  // creates none.
  const HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                    location | CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, L"MY");
  if (store == nullptr) return nullptr;
  // The blob points into `thumbprint` without copying it; the const_cast is needed only because
  // CRYPT_HASH_BLOB's pointer is not const.
  CRYPT_HASH_BLOB blob{static_cast<DWORD>(thumbprint.size()),
                       const_cast<BYTE*>(thumbprint.data())};
  CertificatePtr found(
      CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr));
  // Closing the handle here is enough; the found context's hCertStore is used again later as the
  // extra store for chain building.
  CertCloseStore(store, 0);
  return found;
}

// Signs through the key CryptAcquireCertificatePrivateKey gave.
class StoreRsaSigner final : public ExternalRsaSigner {
 public:
  // key_kind is CERT_NCRYPT_KEY_SPEC for a CNG key, else AT_SIGNATURE or AT_KEYEXCHANGE; `owned`
  // says whether this object must release the key; the certificate is kept so OpenWithAesProvider
  // can find the key's container.
  StoreRsaSigner(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key, DWORD key_kind, bool owned,
                 CertificatePtr certificate)
      : key_(key), key_kind_(key_kind), owned_(owned), certificate_(std::move(certificate)) {}
  // aes_ is released whenever it was opened; the key itself only when owned, and by the call that
  // matches its kind.
  ~StoreRsaSigner() override {
    if (aes_ != 0) CryptReleaseContext(aes_, 0);
    if (!owned_) return;
    if (key_kind_ == CERT_NCRYPT_KEY_SPEC) {
      NCryptFreeObject(key_);
    } else {
      CryptReleaseContext(key_, 0);
    }
  }
  // Copies are refused because two objects would release the same handles.
  StoreRsaSigner(const StoreRsaSigner&) = delete;
  StoreRsaSigner& operator=(const StoreRsaSigner&) = delete;

  bool SignSha256(std::span<const uint8_t, 32> digest, std::span<uint8_t> signature,
                  std::string& why) override {
    // The kind fixed at loading picks the API; it does not change for the signer's life.
    return key_kind_ == CERT_NCRYPT_KEY_SPEC ? SignWithCng(digest, signature, why)
                                         : SignWithCryptoApi(digest, signature, why);
  }

 private:
  bool SignWithCng(std::span<const uint8_t, 32> digest, std::span<uint8_t> signature,
                   std::string& why) {
    // PKCS #1 v1.5 padding that names SHA-256, so the key itself wraps the 32-byte digest in
    // SHA-256's DigestInfo.
    BCRYPT_PKCS1_PADDING_INFO padding{BCRYPT_SHA256_ALGORITHM};
    DWORD written = 0;
    const SECURITY_STATUS status =
        NCryptSignHash(key_, &padding, const_cast<BYTE*>(digest.data()),
                       static_cast<DWORD>(digest.size()), signature.data(),
                       static_cast<DWORD>(signature.size()), &written, BCRYPT_PAD_PKCS1);
    if (status != ERROR_SUCCESS) {
      why = "the key did not sign (CNG): " + Reason(static_cast<DWORD>(status));
      return false;
    }
    return Complete(written, signature, why);
  }

  bool SignWithCryptoApi(std::span<const uint8_t, 32> digest, std::span<uint8_t> signature,
                         std::string& why) {
    HCRYPTHASH hash = 0;
    // CryptoAPI signs a hash object, not raw bytes, so one is made for SHA-256 and is given the
    // digest already computed.
    if (!CryptCreateHash(key_, CALG_SHA_256, 0, 0, &hash)) {
      const DWORD error = GetLastError();
      // A key in Microsoft's base or enhanced RSA provider (where an
      // imported .pfx's key goes by default) knows no SHA-256; the same
      // container opened through the RSA and AES provider does.
      if (error != static_cast<DWORD>(NTE_BAD_ALGID) || !OpenWithAesProvider() ||
          !CryptCreateHash(aes_, CALG_SHA_256, 0, 0, &hash)) {
        why = "the key's provider cannot hash with SHA-256 (CryptoAPI): " + Reason(error);
        return false;
      }
    }
    // In: the room in `signature`; out: how many bytes CryptSignHashW wrote.
    DWORD length = static_cast<DWORD>(signature.size());
    // HP_HASHVAL sets the finished digest directly, with no data hashed; signing runs only when
    // setting it succeeded.
    const bool signed_ =
        CryptSetHashParam(hash, HP_HASHVAL, digest.data(), 0) &&
        CryptSignHashW(hash, key_kind_, nullptr, 0, signature.data(), &length);
    // The error is read before CryptDestroyHash, which could overwrite it.
    const DWORD error = GetLastError();
    CryptDestroyHash(hash);
    if (!signed_) {
      why = "the key did not sign (CryptoAPI): " + Reason(error);
      return false;
    }
    // CryptoAPI writes the signature little-endian.
    std::reverse(signature.data(), signature.data() + std::min<size_t>(length, signature.size()));
    return Complete(length, signature, why);
  }

  // Accepts only a signature that fills the buffer exactly; any other size fails with both counts
  // in `why`.
  bool Complete(DWORD written, std::span<uint8_t> signature, std::string& why) {
    if (written != signature.size()) {
      why = "the key gave a signature of " + std::to_string(written) + " bytes, not " +
            std::to_string(signature.size());
      return false;
    }
    return true;
  }

  // Opened once and then reused for later signatures; the container name and the machine-key flag
  // come from the certificate's key provider info.
  bool OpenWithAesProvider() {
    if (aes_ != 0) return true;
    DWORD size = 0;
    // The first call only asks for the size; a property smaller than CRYPT_KEY_PROV_INFO is
    // refused before the cast.
    if (!CertGetCertificateContextProperty(certificate_.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                           nullptr, &size) ||
        size < sizeof(CRYPT_KEY_PROV_INFO))
      return false;
    std::vector<BYTE> bytes(size);
    if (!CertGetCertificateContextProperty(certificate_.get(), CERT_KEY_PROV_INFO_PROP_ID,
                                           bytes.data(), &size))
      return false;
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(bytes.data());
    // Only a container of a PROV_RSA_FULL provider is reopened; any other type returns false, and
    // the caller reports the first error.
    if (info->dwProvType != PROV_RSA_FULL) return false;
    // CRYPT_MACHINE_KEYSET is carried over, so a machine key is looked for in the machine's key
    // sets, not the user's.
    return CryptAcquireContextW(&aes_, info->pwszContainerName, MS_ENH_RSA_AES_PROV_W,
                                PROV_RSA_AES, info->dwFlags & CRYPT_MACHINE_KEYSET) != FALSE;
  }

  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key_;
  DWORD key_kind_;
  bool owned_;
  CertificatePtr certificate_;
  // Stays 0 until OpenWithAesProvider succeeds.
  HCRYPTPROV aes_ = 0;
};

// Whether the container holds a key pair of that kind; the handle is destroyed at once, since only
// its presence matters.
bool HasUserKey(HCRYPTPROV provider, DWORD key_kind) {
  HCRYPTKEY key = 0;
  if (!CryptGetUserKey(provider, key_kind, &key)) return false;
  CryptDestroyKey(key);
  return true;
}

// Parses the context's DER bytes into a new X509, or null when they do not parse; d2i_X509
// advances the local copy of the pointer, not the context's.
X509* ToX509(const CERT_CONTEXT* context) {
  const unsigned char* bytes = context->pbCertEncoded;
  return d2i_X509(nullptr, &bytes, static_cast<long>(context->cbCertEncoded));
}

}  // namespace

KeyLoad LoadStoreSigner(const char* text, SignerKey& signer, std::string& why) {
  const std::optional<Thumbprint> thumbprint = ParseThumbprint(text);
  if (!thumbprint) {
    why = "it is not a SHA-1 thumbprint (40 hex digits; pairs may be separated by spaces or "
          "colons)";
    return KeyLoad::kFailed;
  }
  // The user's store comes before the machine's, so a thumbprint found in both yields the user's
  // certificate.
  CertificatePtr certificate = FindCertificate(CERT_SYSTEM_STORE_CURRENT_USER, *thumbprint);
  if (!certificate) certificate = FindCertificate(CERT_SYSTEM_STORE_LOCAL_MACHINE, *thumbprint);
  if (!certificate) {
    why = "no certificate with thumbprint " + Hex(*thumbprint) +
          " in the current user's or the local machine's personal store (MY)";
    return KeyLoad::kFailed;
  }

  // Signer first, then its issuers as Windows finds them; a self-signed
  // root is left out (the verifier has its own), unless it is the signer.
  X509* first = ToX509(certificate.get());
  // The signer goes in before the chain is built, so it is the first certificate even when chain
  // building fails.
  if (first == nullptr) {
    why = "the store's certificate cannot be read";
    return KeyLoad::kFailed;
  }
  signer.AddCertificate(first);
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  const CERT_CHAIN_CONTEXT* built = nullptr;
  // A failed chain build is not an error: the signer then carries only its own certificate; the
  // certificate's store is searched as an extra store for the issuers.
  if (CertGetCertificateChain(nullptr, certificate.get(), nullptr, certificate->hCertStore,
                              &parameters, 0, nullptr, &built)) {
    const std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree> chain(built);
    if (chain->cChain > 0) {
      const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
      // Element 0 is the signer added above, which is why a self-signed signer stays; only later
      // elements face the subject-equals-issuer test.
      for (DWORD i = 1; i < simple->cElement; ++i) {
        const CERT_CONTEXT* c = simple->rgpElement[i]->pCertContext;
        if (CertCompareCertificateName(X509_ASN_ENCODING, &c->pCertInfo->Subject,
                                       &c->pCertInfo->Issuer))
          continue;
        // An issuer whose bytes do not parse is left out without a message.
        if (X509* x = ToX509(c)) signer.AddCertificate(x);
      }
    }
  }

  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
  DWORD key_kind = 0;
  BOOL owned = FALSE;
  // With CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG a CNG key can come back as an NCRYPT handle, reported
  // with the kind CERT_NCRYPT_KEY_SPEC.
  if (!CryptAcquireCertificatePrivateKey(certificate.get(), CRYPT_ACQUIRE_ALLOW_NCRYPT_KEY_FLAG,
                                         nullptr, &key, &key_kind, &owned)) {
    const DWORD error = GetLastError();
    // A missing private key gets its own message; any other failure carries the system's text.
    why = error == static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY)
              ? "the certificate " + Hex(*thumbprint) + " has no private key in this store"
              : "the private key of certificate " + Hex(*thumbprint) +
                    " cannot be opened: " + Reason(error);
    return KeyLoad::kFailed;
  }
  // The kind is probed from the container, the signature key first, so a container that holds both
  // signs with AT_SIGNATURE.
  if (key_kind != CERT_NCRYPT_KEY_SPEC && key_kind != AT_SIGNATURE && key_kind != AT_KEYEXCHANGE) {
    // Kept for Wine 8, whose .pfx import records the key as 3 (both kinds):
    // the kind is the one the container holds.
    key_kind = HasUserKey(key, AT_SIGNATURE)     ? AT_SIGNATURE
           : HasUserKey(key, AT_KEYEXCHANGE) ? AT_KEYEXCHANGE
                                             : 0;
  }
  if (key_kind == 0) {
    why = "the private key of certificate " + Hex(*thumbprint) + " is of an unknown kind";
    // On this path no StoreRsaSigner takes the handle, so an owned one is released here.
    if (owned) CryptReleaseContext(key, 0);
    return KeyLoad::kFailed;
  }
  // The handle and the certificate are handed to a StoreRsaSigner inside a unique_ptr;
  // `certificate` is empty after the move, and from here the signer's destructor is what releases
  // them.
  EVP_PKEY* pkey = MakeExternalRsaKey(
      signer.certificate(),
      std::make_unique<StoreRsaSigner>(key, key_kind, owned != FALSE, std::move(certificate)), why);
  if (pkey == nullptr) return KeyLoad::kFailed;
  signer.SetKey(pkey);
  return KeyLoad::kLoaded;
}

}  // namespace mlx::kit
