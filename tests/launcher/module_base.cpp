// module_base.exe: where a library of the system lies in a process, for the
// relocation test (launcher_wine_test.cpp).
//
//   module_base.exe NAME   -> "0x7BC00000\n" on its standard output
//
// Exit status 0, or 1 when NAME is not loaded.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 1;
  const HMODULE module = GetModuleHandleW(argv[1]);
  if (module == nullptr) return 1;
  std::printf("0x%08lX\n", static_cast<unsigned long>(reinterpret_cast<UINT_PTR>(module)));
  return 0;
}
