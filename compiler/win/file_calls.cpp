// The classic file calls on which the operations read and write, and the
// probe of the command line.
#include <windows.h>

#include "compiler/win/windows_host.h"
#include "text/win/open_probe.h"

namespace mlx {

static_assert(HFILE_ERROR == kNoFile);

FileHandle WindowsFiles::OpenForReading(const char* path) { return _lopen(path, OF_READ); }

// _llseek takes a signed 32-bit offset and gives a 32-bit position: an
// offset beyond it (a body from 2 GiB on) cannot be reached and fails like
// any other seek.
int64_t WindowsFiles::Seek(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (offset < INT32_MIN || offset > INT32_MAX) return kFileError;
  const int method = origin == SeekOrigin::kStart ? FILE_BEGIN : FILE_END;
  return _llseek(static_cast<HFILE>(file), static_cast<LONG>(offset), method);
}

int32_t WindowsFiles::Read(FileHandle file, uint8_t* buffer, uint32_t size) {
  const UINT count = _lread(file, buffer, size);
  return count == static_cast<UINT>(HFILE_ERROR) ? kFileError : static_cast<int32_t>(count);
}

int32_t WindowsFiles::Write(FileHandle file, const uint8_t* data, uint32_t size) {
  return _hwrite(file, reinterpret_cast<LPCCH>(data), static_cast<LONG>(size));
}

bool WindowsFiles::FileSize(FileHandle file, uint64_t& size) {
  // An HFILE of the classic calls is the file's handle.
  const auto handle = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file));
  DWORD high = 0;
  const DWORD low = GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  size = uint64_t{high} << 32 | low;
  return true;
}

// The operations flush only the output they write; its failure is reported
// as a write failure of the part it ends.
bool WindowsFiles::FlushWrites(FileHandle file) {
  return FlushFileBuffers(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(file))) != FALSE;
}

bool WindowsFiles::IsFileMissing(const char* path) { return IsMissingOnDisk(path); }

const char* NextAnsiChar(const char* p) { return CharNextA(p); }

}  // namespace mlx
