// Windows' own verdict on a signed program, for the Wine tests: the test's
// root certificate is put into the machine's Root store, then
// WinVerifyTrust checks the file as Windows does before it runs a download
// (Authenticode policy, no revocation check, no user interface).
//   trust_checker.exe ROOT.der PROGRAM.exe
// Prints "WinVerifyTrust: 0x........" and exits 0 when it is 0 (trusted),
// 1 otherwise, 2 on a usage or set-up error.
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trust_checker.exe ROOT.der PROGRAM.exe\n");
    return 2;
  }
  const HANDLE root_file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
  std::vector<BYTE> root(64 * 1024);
  DWORD got = 0;
  const BOOL read = root_file != INVALID_HANDLE_VALUE &&
                    ReadFile(root_file, root.data(), static_cast<DWORD>(root.size()), &got, nullptr);
  if (root_file != INVALID_HANDLE_VALUE) CloseHandle(root_file);
  const HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!read || got == 0 || store == nullptr ||
      !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, root.data(), got,
                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    std::fprintf(stderr, "trust_checker: cannot put the root into the store (%lu)\n",
                 GetLastError());
    return 2;
  }
  CertCloseStore(store, 0);

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = argv[2];
  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  std::printf("WinVerifyTrust: 0x%08lx\n", static_cast<unsigned long>(result));
  return result == 0 ? 0 : 1;
}
