// A stand-in git.exe for mlxkit.exe build under Wine: records its arguments
// in git-args.txt (UTF-8) in its current folder, then answers as git describe
// would, as MLX_GIT_STANDIN says: "tagged" (v1.2.3, 2 commits since),
// anything else no tag.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (FILE* record = _wfopen(L"git-args.txt", L"wb")) {
    for (int i = 1; i < argc; ++i) {
      char utf8[1024];
      const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, nullptr, nullptr);
      if (n > 0) std::fputs(utf8, record);
      std::fputc('|', record);
    }
    std::fclose(record);
  }
  wchar_t mode[32] = L"";
  GetEnvironmentVariableW(L"MLX_GIT_STANDIN", mode, 32);
  if (std::wcscmp(mode, L"tagged") == 0) {
    std::fputs("v1.2.3-2-g1a2b3c4\n", stdout);
    return 0;
  }
  std::fputs("fatal: No names found, cannot describe anything.\n", stderr);
  return 128;
}
