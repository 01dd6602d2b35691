// Output placement: the operations write into a new temporary file in the
// output's directory, which replaces the output only once it is complete.
// A failure therefore never costs the user an earlier file of that name.
#include <windows.h>

#include <cstring>

#include "compiler/win/compiler.h"

namespace mlx {

FileHandle CreateTemporaryBeside(const char* output_path, char (&temp_path)[kPathStore]) {
  // The directory part as written, up to the base name:
  //   C:\w\a.EXE -> C:\w\    a.EXE -> .    C:a.EXE -> C:.
  char directory[kPathStore];
  const auto length = static_cast<size_t>(FindBaseName(output_path, NextAnsiChar) - output_path);
  std::memcpy(directory, output_path, length);
  directory[length] = '\0';
  if (length == 0 || directory[length - 1] == ':') {
    if (length + 1 >= sizeof directory) return kNoFile;
    directory[length] = '.';
    directory[length + 1] = '\0';
  }

  // GetTempFileNameA creates a new, unique file and writes at most MAX_PATH
  // bytes of name.
  static_assert(kPathStore >= MAX_PATH);
  if (GetTempFileNameA(directory, "mlx", 0, temp_path) == 0) return kNoFile;
  const HFILE file = _lcreat(temp_path, 0);
  if (file == HFILE_ERROR) {
    DeleteFileA(temp_path);
    return kNoFile;
  }
  return file;
}

bool PutInPlace(const char* temp_path, const char* output_path) {
  return MoveFileExA(temp_path, output_path, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

void RemoveFile(const char* path) { DeleteFileA(path); }

}  // namespace mlx
