// The Windows file calls that the system and the operations' host share:
// opening a file to read (regular files, and streams where asked), reading
// at an offset, writing all of a buffer, and the system's text for an error.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace mlx::kit {

// Opens `path` (UTF-8) to read, shared for reading, writing and deletion
// (a program being sealed is replaced while it is open). A file on disk
// only, or with `streams_too` also a pipe or a character device; anything
// else, a folder included, fails with its kind as the cause
// (mlxkit/command/message_lines.h). INVALID_HANDLE_VALUE with `cause` set
// on failure; `type` is GetFileType's answer.
HANDLE OpenReadable(const char* path, bool streams_too, DWORD& type, int& cause);

// A file on disk opened by OpenReadable, and its size at opening.
// INVALID_HANDLE_VALUE with `cause` set when either fails.
HANDLE OpenInputFile(const char* path, uint64_t& size, int& cause);

// Reads up to `size` bytes at `offset` into `to`: true with the count in
// `got` (0 at the end), false on an error (GetLastError).
bool ReadFileAt(HANDLE file, uint8_t* to, DWORD size, uint64_t offset, DWORD& got);

// Writes all of `size` bytes, or as many as went before an error (then
// fewer, the error's cause in `cause`).
size_t WriteAll(HANDLE file, const uint8_t* data, size_t size, int& cause);

// FormatMessageW's English text for `code` (or the system's own language
// where it has no English one) in UTF-8, without the trailing line end and
// full stop ("." or "。"), as strerror(3) texts look: 5 -> "Access is denied".
std::string SystemErrorText(int code);

// What tells one file from another: the volume and the file's 128-bit ID
// (ReFS and Dev Drive give IDs that do not fit 64 bits), or its 64-bit index
// where the system does not answer for the 128-bit one; and the final path,
// for when the ID is not known (zero, as some SMB servers give).
struct FileIdentity {
  uint64_t volume = 0;
  uint8_t id[16] = {};
  bool id_known = false;
  std::wstring final_path;
};

// `file`'s identity; false when the system tells neither its ID nor its path.
bool ReadFileIdentity(HANDLE file, FileIdentity& identity);

// Both IDs known: the same volume and ID. Either unknown: the same final
// path, compared as the file system compares names (without case).
bool IsSameIdentity(const FileIdentity& a, const FileIdentity& b);

// Whether two open handles are one file (ReadFileIdentity, IsSameIdentity).
bool IsSameFile(HANDLE a, HANDLE b);

// A Windows error code as a cause: positive, as the causes of the system are.
inline int CauseOf(DWORD error) { return static_cast<int>(error); }

}  // namespace mlx::kit
