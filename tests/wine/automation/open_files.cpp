// The files another process holds open: each handle value of that process is
// duplicated here and kept when it is a file on disk. Only the process asked
// about is touched (the system-wide handle table is not read).
#include "open_files.h"

namespace mlxauto {
namespace {

// Handle values are multiples of 4, the lowest free one handed out first, so
// the values in use are dense: past the last of them a long run of unused
// values follows. A program under test has a few dozen handles.
constexpr ULONG_PTR kHandleStep = 4;
constexpr ULONG_PTR kHandleLimit = 0x40000;
constexpr ULONG_PTR kUnusedRunEnd = 1024;  // unused values in a row that end the scan

// The path of a file handle of this process, without the "\\?\" that
// GetFinalPathNameByHandleA puts in front; empty for anything else.
std::string FilePath(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
  char path[2048];
  DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= sizeof path) return "?";
  std::string text(path, length);
  if (text.rfind("\\\\?\\", 0) == 0) text.erase(0, 4);
  return text;
}

}  // namespace

bool ListOpenFiles(HANDLE process, std::vector<std::string>& paths) {
  paths.clear();
  ULONG_PTR unused_run = 0;
  for (ULONG_PTR value = kHandleStep; value < kHandleLimit && unused_run < kUnusedRunEnd; value += kHandleStep) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      if (GetLastError() == ERROR_ACCESS_DENIED) return false;  // the process, not this value
      ++unused_run;
      continue;
    }
    unused_run = 0;
    std::string path = FilePath(copy);
    CloseHandle(copy);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return true;
}

}  // namespace mlxauto
