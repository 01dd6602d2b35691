// Output placement: the operations write into a new file of a unique name in
// the output's directory, which replaces the output only once it is
// complete. A failure therefore never costs the user an earlier file of
// that name.
#include <windows.h>

#include "compiler/win/windows_host.h"
#include "packaging/replace_retry.h"
#include "packaging/temporary_name.h"
#include "packaging/win/held_file.h"
#include "packaging/win/replace_file.h"

namespace mlx {
namespace {

constexpr int kNameAttempts = 64;

}  // namespace

// The name is made here rather than by GetTempFileNameA, which refuses
// directories longer than MAX_PATH - 14 bytes: an output that can be created
// always has a temporary name, since that name is never longer than the
// output's path. CREATE_NEW makes sure no file of another is taken over; a
// name in use is followed by another.
FileHandle WindowsFiles::CreateTemporaryBeside(const char* output_path, std::string& temp_path) {
  temp_path.clear();
  char name[kPathStore];
  uint32_t seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (!MakeTemporaryName(output_path, seed, NextAnsiChar, name)) return kNoFile;
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      temp_path = name;
      if (temporary_ == INVALID_HANDLE_VALUE) {
        temporary_ = file;
        temporary_path_ = name;
      }
      // The classic file calls take the handle as _lcreat gives it.
      return static_cast<FileHandle>(reinterpret_cast<INT_PTR>(file));
    }
    const DWORD error = GetLastError();
    // A directory of that name, or a file being deleted, refuses access.
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS &&
        error != ERROR_ACCESS_DENIED) {
      break;
    }
    seed = NextTemporarySeed(seed);
  }
  return kNoFile;
}

bool WindowsFiles::IsOpenTemporary(FileHandle file) const {
  return temporary_ != INVALID_HANDLE_VALUE &&
         static_cast<FileHandle>(reinterpret_cast<INT_PTR>(temporary_)) == file;
}

void WindowsFiles::Close(FileHandle file) {
  // The temporary output stays open until it is in place or removed.
  if (!IsOpenTemporary(file)) _lclose(file);
}

// The operations flushed the file before they closed it; the rename itself
// is on the disk when the call returns, so that a crash right after a
// success message leaves the new output, not an empty file or the old one.
bool WindowsFiles::PutInPlace(const char* temp_path, const char* output_path) {
  wchar_t source[kPathStore];
  wchar_t target[kPathStore];
  if (MultiByteToWideChar(CP_ACP, 0, temp_path, -1, source, kPathStore) == 0 ||
      MultiByteToWideChar(CP_ACP, 0, output_path, -1, target, kPathStore) == 0) {
    return false;
  }
  if (temporary_ == INVALID_HANDLE_VALUE || temporary_path_ != temp_path) {
    return RetryWhileHeld(
        [&] {
          if (MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return ReplaceAttempt::kDone;
          }
          return IsHeldByAnother(GetLastError()) ? ReplaceAttempt::kHeld : ReplaceAttempt::kFailed;
        },
        [](uint32_t ms) { Sleep(ms); });
  }
  const bool placed = ReplaceWithOpenFile(temporary_, source, target);
  const DWORD error = GetLastError();
  if (placed) {
    CloseHandle(temporary_);
    temporary_ = INVALID_HANDLE_VALUE;
    temporary_path_.clear();
  }
  SetLastError(error);
  return placed;
}

void WindowsFiles::RemoveFile(const char* path) {
  if (temporary_ != INVALID_HANDLE_VALUE && temporary_path_ == path) {
    CloseHandle(temporary_);
    temporary_ = INVALID_HANDLE_VALUE;
    temporary_path_.clear();
  }
  DeleteFileA(path);
}

}  // namespace mlx
