// Puts a test certificate into the current user's personal store ("MY") of
// the Wine prefix, for mlxkit.exe sign --thumbprint:
//   store_importer.exe pfx FILE.pfx PASSWORD  the .pfx's certificates, its
//                                             key kept in the user's key store
//   store_importer.exe cert FILE.der           a certificate alone, no key
// Prints the SHA-1 thumbprint of the certificate that has the key (pfx) or
// of the certificate (cert), 40 hex digits, and exits 0; 1 with the reason
// on standard error; 2 on a usage error.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <vector>

namespace {

bool ReadAll(const wchar_t* path, std::vector<BYTE>& bytes) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bytes.resize(1024 * 1024);
  DWORD got = 0;
  const BOOL read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  bytes.resize(got);
  return read && got > 0 && got < 1024 * 1024;
}

int Fail(const char* what) {
  std::fprintf(stderr, "store_importer: %s (%lu)\n", what, GetLastError());
  return 1;
}

void PrintThumbprint(const CERT_CONTEXT* certificate) {
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!CertGetCertificateContextProperty(certificate, CERT_SHA1_HASH_PROP_ID, hash, &size) ||
      size != sizeof hash)
    return;
  for (const BYTE byte : hash) std::printf("%02x", byte);
  std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool pfx = argc == 4 && lstrcmpW(argv[1], L"pfx") == 0;
  const bool cert = argc == 3 && lstrcmpW(argv[1], L"cert") == 0;
  if (!pfx && !cert) {
    std::fprintf(stderr,
                 "usage: store_importer.exe pfx FILE.pfx PASSWORD | cert FILE.der\n");
    return 2;
  }
  std::vector<BYTE> bytes;
  if (!ReadAll(argv[2], bytes)) return Fail("cannot read the file");
  const HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                      CERT_SYSTEM_STORE_CURRENT_USER, L"MY");
  if (my == nullptr) return Fail("cannot open the current user's MY store");

  if (cert) {
    const CERT_CONTEXT* added = nullptr;
    if (!CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, bytes.data(),
                                          static_cast<DWORD>(bytes.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, &added))
      return Fail("cannot add the certificate");
    PrintThumbprint(added);
    CertFreeCertificateContext(added);
    CertCloseStore(my, 0);
    return 0;
  }

  CRYPT_DATA_BLOB blob{static_cast<DWORD>(bytes.size()), bytes.data()};
  // No PKCS12_NO_PERSIST_KEY: the key stays in the user's key store, named
  // by the certificate's key property, as an import by the user leaves it.
  const HCERTSTORE imported = PFXImportCertStore(&blob, argv[3], CRYPT_USER_KEYSET);
  if (imported == nullptr) return Fail("cannot import the .pfx");
  int with_key = 0;
  for (const CERT_CONTEXT* c = CertEnumCertificatesInStore(imported, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(imported, c)) {
    const CERT_CONTEXT* added = nullptr;
    if (!CertAddCertificateContextToStore(my, c, CERT_STORE_ADD_REPLACE_EXISTING, &added))
      return Fail("cannot add a certificate to the MY store");
    DWORD size = 0;
    if (CertGetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
      PrintThumbprint(added);
      ++with_key;
    }
    CertFreeCertificateContext(added);
  }
  CertCloseStore(imported, 0);
  CertCloseStore(my, 0);
  if (with_key != 1) {
    SetLastError(0);
    return Fail("the .pfx did not give one certificate with its key");
  }
  return 0;
}
