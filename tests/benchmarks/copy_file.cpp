// Reference for the Windows command's benchmark: the system's own copy of a
// file, CopyFileW, as mlxkit.exe sees paths (UTF-16).  copy_file.exe INPUT OUTPUT
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  return CopyFileW(argv[1], argv[2], FALSE) ? 0 : 1;
}
