// The files another process holds open, read from the system's handle table:
// each of its handles is duplicated here and kept when it is a file on disk.
#include "open_files.h"

#include <vector>

namespace mlxauto {
namespace {

constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// One row of the system handle table (SYSTEM_HANDLE_INFORMATION), as ntdll
// lays it out for a 32-bit process.
struct HandleRow {
  ULONG owner_pid;
  UCHAR object_type;
  UCHAR flags;
  USHORT handle;
  PVOID object;
  ACCESS_MASK access;
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

bool ReadHandleTable(std::vector<unsigned char>& table) {
  auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return false;
  table.assign(64 * 1024, 0);
  for (;;) {
    ULONG needed = 0;
    LONG status = query(kSystemHandleInformation, table.data(), static_cast<ULONG>(table.size()), &needed);
    if (status == kInfoLengthMismatch) {
      table.assign(table.size() * 2, 0);
      continue;
    }
    return status >= 0;
  }
}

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

bool ListOpenFiles(DWORD pid, std::vector<std::string>& paths) {
  paths.clear();
  std::vector<unsigned char> table;
  if (!ReadHandleTable(table) || table.size() < sizeof(ULONG)) return false;
  HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid);
  if (!process) return false;
  ULONG count = 0;
  CopyMemory(&count, table.data(), sizeof count);
  // The rows follow the count, aligned as a pointer.
  const size_t first = sizeof(PVOID) > sizeof(ULONG) ? sizeof(PVOID) : sizeof(ULONG);
  const size_t fits = (table.size() - first) / sizeof(HandleRow);
  for (size_t i = 0; i < count && i < fits; ++i) {
    HandleRow row;
    CopyMemory(&row, table.data() + first + i * sizeof(HandleRow), sizeof row);
    if (row.owner_pid != pid) continue;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process, reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(row.handle)), GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
      continue;
    std::string path = FilePath(copy);
    CloseHandle(copy);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  CloseHandle(process);
  return true;
}

}  // namespace mlxauto
