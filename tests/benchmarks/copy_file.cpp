// Reference for the Windows command's benchmark: the system's own copy of a
// file, CopyFileW, as mlxkit.exe sees paths (UTF-16); with --flush, the copy
// is then flushed to disk (FlushFileBuffers), as mlxkit.exe flushes its output.
//   copy_file.exe INPUT OUTPUT [--flush]
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  const bool flush = argc == 4 && std::wcscmp(argv[3], L"--flush") == 0;
  if (argc != 3 && !flush) return 2;
  if (!CopyFileW(argv[1], argv[2], FALSE)) return 1;
  if (!flush) return 0;
  const HANDLE copy = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (copy == INVALID_HANDLE_VALUE) return 1;
  const bool flushed = FlushFileBuffers(copy) != 0;
  return CloseHandle(copy) && flushed ? 0 : 1;
}
