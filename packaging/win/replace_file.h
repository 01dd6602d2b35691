// Putting a finished output in place of another file while it is still open:
// the rename through its handle where the file system offers POSIX
// semantics, else by name; both tried again while another program holds the
// file (packaging/replace_retry.h). Header-only, for the two Windows
// programs that write outputs, the compiler and mlxkit.exe.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "packaging/replace_retry.h"
#include "packaging/win/held_file.h"

namespace mlx {

// FILE_RENAME_INFO as Windows 10 1607 and later read it for FileRenameInfoEx
// (class 22): its first member a DWORD of flags (replace if it exists 1,
// POSIX semantics 2). The toolchain declares both only for that version.
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD file_name_length;  // in bytes, without the terminator
  WCHAR file_name[1];
};
static_assert(offsetof(RenameInfoEx, file_name) == offsetof(FILE_RENAME_INFO, FileName));
inline constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
inline constexpr DWORD kRenameReplaceIfExists = 0x1;
inline constexpr DWORD kRenamePosixSemantics = 0x2;

// Renames `file` (open with DELETE access) to `target`, replacing a file of
// that name even while that one is open with FILE_SHARE_DELETE, as POSIX
// rename does. False with GetLastError; ERROR_NOT_SUPPORTED,
// ERROR_INVALID_PARAMETER or ERROR_INVALID_FUNCTION where the system or the
// file system has no such rename (before Windows 10 1607, FAT, Wine).
inline bool RenameThroughHandle(HANDLE file, const wchar_t* target) {
  const size_t length = static_cast<size_t>(lstrlenW(target));
  const size_t size = offsetof(RenameInfoEx, file_name) + (length + 1) * sizeof(wchar_t);
  std::unique_ptr<unsigned char[]> store(new (std::nothrow) unsigned char[size]());
  if (store == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  auto* info = reinterpret_cast<RenameInfoEx*>(store.get());
  info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
  info->root_directory = nullptr;
  info->file_name_length = static_cast<DWORD>(length * sizeof(wchar_t));
  CopyMemory(info->file_name, target, (length + 1) * sizeof(wchar_t));
  return SetFileInformationByHandle(file, kFileRenameInfoEx, info, static_cast<DWORD>(size)) !=
         FALSE;
}

inline bool IsRenameUnsupported(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// Puts the open temporary `file`, named `source`, in place of `target`: by
// its handle where that works, else by name, replacing and written through;
// tried again for about two seconds while another program holds either
// file. False with the last attempt's error in GetLastError.
inline bool ReplaceWithOpenFile(HANDLE file, const wchar_t* source, const wchar_t* target) {
  bool by_handle = true;
  DWORD error = ERROR_SUCCESS;
  const bool done = RetryWhileHeld(
      [&] {
        if (by_handle) {
          if (RenameThroughHandle(file, target)) return ReplaceAttempt::kDone;
          error = GetLastError();
          by_handle = !IsRenameUnsupported(error);
        }
        if (!by_handle) {
          if (MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return ReplaceAttempt::kDone;
          }
          error = GetLastError();
        }
        return IsHeldByAnother(error) ? ReplaceAttempt::kHeld : ReplaceAttempt::kFailed;
      },
      [](uint32_t ms) { Sleep(ms); });
  if (!done) {
    SetLastError(error);
    return false;
  }
  // A rename by handle is on the disk with the file's own metadata.
  if (by_handle) FlushFileBuffers(file);
  return true;
}

}  // namespace mlx
