// POSIX binding of the operations' host.
#include "posix_host.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "packaging/format.h"

namespace mlx::bench {

// Resizes the one buffer the host keeps and hands out its start. A later call with another size
// may move it, so only the pointer from the latest call is usable.
uint8_t* PosixHost::LockWorkBuffer(size_t size) {
  buffer_.resize(size);
  return buffer_.data();
}

// Does nothing: the buffer stays allocated until the host is destroyed, and the next
// LockWorkBuffer reuses it.
void PosixHost::FreeWorkBuffer() {}

// Serves only the 32-bit template id, and only when template bytes were given at construction. Any
// other id, or an empty template, returns kFindResource and leaves `data` untouched.
TemplateCall PosixHost::LockTemplate(uint16_t id, TemplateData& data) {
  if (id != kTemplate32ResourceId || template_.empty()) return TemplateCall::kFindResource;
  data.bytes = template_.data();
  data.size = static_cast<uint32_t>(template_.size());
  return TemplateCall::kNone;
}

FileHandle PosixHost::OpenForReading(const char* path) { return open(path, O_RDONLY); }

// Any origin other than kStart is taken as SEEK_END. Both an lseek failure and a position above
// INT32_MAX give kFileError, so positions past 2 GiB - 1 cannot be reported.
int32_t PosixHost::Seek(FileHandle file, int32_t offset, SeekOrigin origin) {
  const off_t at = lseek(file, offset, origin == SeekOrigin::kStart ? SEEK_SET : SEEK_END);
  return at < 0 || at > INT32_MAX ? kFileError : static_cast<int32_t>(at);
}

// Like read(2), this may return fewer bytes than asked for, and it returns 0 at end of file.
int32_t PosixHost::Read(FileHandle file, uint8_t* buffer, uint32_t size) {
  const ssize_t count = read(file, buffer, size);
  return count < 0 ? kFileError : static_cast<int32_t>(count);
}

int32_t PosixHost::Write(FileHandle file, const uint8_t* data, uint32_t size) {
  const ssize_t count = write(file, data, size);
  return count < 0 ? kFileError : static_cast<int32_t>(count);
}

void PosixHost::Close(FileHandle file) { close(file); }

// The temporary name is output_path up to its base name, found by stepping CP932 characters,
// followed by "mlxXXXXXX" and its NUL (10 bytes); mkstemp fills in the Xs and creates the file.
// For example, "out/a.EXE" gives "out/mlxXXXXXX". If the directory part plus those 10 bytes
// exceeds kPathStore, it returns kNoFile and creates nothing.
FileHandle PosixHost::CreateTemporaryBeside(const char* output_path,
                                            char (&temp_path)[kPathStore]) {
  const auto base = static_cast<size_t>(FindBaseName(output_path, NextCp932Char) - output_path);
  const char pattern[] = "mlxXXXXXX";
  if (base + sizeof pattern > kPathStore) return kNoFile;
  std::memcpy(temp_path, output_path, base);
  std::memcpy(temp_path + base, pattern, sizeof pattern);
  return mkstemp(temp_path);
}

// rename(2) replaces an existing output_path in one step, so a reader sees either the old file or
// the new one.
bool PosixHost::PutInPlace(const char* temp_path, const char* output_path) {
  return rename(temp_path, output_path) == 0;
}

void PosixHost::RemoveFile(const char* path) { unlink(path); }

// The message is not printed here; its text is appended to `shown` for the caller.
void PosixHost::ShowMessage(Message message) { shown.emplace_back(MessageText(message)); }

void PosixHost::ShowPathMessage(Message message, const char* path) {
  char text[kMessageStore];
  FormatPathMessage(MessageText(message), path, text);
  shown.emplace_back(text);
}

void PosixHost::ShowCallError(const char* call_name) {
  char text[kCallErrorStore];
  FormatCallError(call_name, text);
  shown.emplace_back(text);
}

}  // namespace mlx::bench
