// In-memory host for the operations and the command line.
#include "memory_host.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <stdexcept>

#include "packaging/paths.h"

namespace mlx::test {

// Implements the host interface over plain containers. files maps paths to bytes, open_ maps each
// handle to its path and position, and every read, write, flush and shown message is recorded for
// the tests. One-based call counters compared with the fail_* fields make one chosen call fail.
// disk_space caps the bytes written over the host's whole life, and reported_size overrides what
// FileSize gives. A temporary is made as ~tmpN beside the output and becomes the output only
// through PutInPlace, which throws while a handle on it is still open.
Shown Text(Message m) { return {Shown::kText, m, {}, {}}; }
Shown PathMsg(Message m, const std::string& path) { return {Shown::kPath, m, path, {}}; }
Shown Call(const std::string& call) { return {Shown::kCall, Message::kOutOfMemory, {}, call}; }

std::ostream& operator<<(std::ostream& os, const Shown& s) {
  switch (s.kind) {
    case Shown::kText: return os << "text #" << static_cast<int>(s.message);
    case Shown::kPath: return os << "path #" << static_cast<int>(s.message) << " (" << s.path << ")";
    case Shown::kCall: return os << "Error " << s.call;
  }
  return os;
}

// Names that were removed or moved by PutInPlace drop out, so the list is empty after any run that
// cleaned up.
std::vector<std::string> MemoryHost::Temporaries() const {
  std::vector<std::string> names;
  for (const auto& name : temporaries_) {
    if (files.count(name) != 0) names.push_back(name);
  }
  return names;
}

uint8_t* MemoryHost::LockWorkBuffer(size_t size) {
  if (fail_buffer) return nullptr;
  // The 0xCD fill makes bytes the operation never wrote stand out in output built from the buffer.
  buffer_.assign(size, 0xCD);
  buffer_locked = true;
  return buffer_.data();
}

void MemoryHost::FreeWorkBuffer() { buffer_locked = false; }

void MemoryHost::SetWaitCursor() {
  wait_cursor = true;
  ++cursor_changes;
}

void MemoryHost::SetArrowCursor() {
  wait_cursor = false;
  ++cursor_changes;
}

TemplateCall MemoryHost::LockTemplate(uint16_t id, TemplateData& data) {
  // A forced failure returns before the lookup. A missing id fails as FindResource and an empty
  // entry as SizeofResource.
  if (fail_template != TemplateCall::kNone) return fail_template;
  const auto found = templates.find(id);
  if (found == templates.end()) return TemplateCall::kFindResource;
  if (found->second.empty()) return TemplateCall::kSizeofResource;
  data.bytes = found->second.data();
  data.size = static_cast<uint32_t>(found->second.size());
  return TemplateCall::kNone;
}

FileHandle MemoryHost::OpenForReading(const char* path) {
  if (files.count(path) == 0) return kNoFile;
  const FileHandle handle = next_handle_++;
  open_[handle] = Open{path, 0};
  return handle;
}

int64_t MemoryHost::Seek(FileHandle file, int64_t offset, SeekOrigin origin) {
  auto& f = open_.at(file);
  const auto size = static_cast<int64_t>(files.at(f.path).size());
  // The end origin adds the offset to the file size. A negative target is refused, while one past
  // the end is kept and later reads there return 0.
  const int64_t target = (origin == SeekOrigin::kStart ? 0 : size) + offset;
  if (target < 0) return kFileError;
  f.position = static_cast<size_t>(target);
  return target;
}

int32_t MemoryHost::Read(FileHandle file, uint8_t* buffer, uint32_t size) {
  auto& f = open_.at(file);
  reads.push_back({f.path, size});
  // The read is recorded before the counter is checked, so a failed call still appears in reads
  // and is counted.
  if (++read_calls_ == fail_read_call) return kFileError;
  if (read_calls_ == shrink_at_read_call) files.at(f.path).resize(shrink_to);
  const Bytes& bytes = files.at(f.path);
  if (f.position >= bytes.size()) return 0;
  size_t count = std::min<size_t>(size, bytes.size() - f.position);
  if (read_chunk) count = std::min<size_t>(count, *read_chunk);
  std::memcpy(buffer, bytes.data() + f.position, count);
  f.position += count;
  return static_cast<int32_t>(count);
}

int32_t MemoryHost::Write(FileHandle file, const uint8_t* data, uint32_t size) {
  auto& f = open_.at(file);
  writes.push_back({f.path, size});
  if (++write_calls_ == fail_write_call) return kFileError;
  size_t count = size;
  // Only the space left of disk_space is accepted. With 100 bytes, the first template write of
  // 16384 returns 100 and every later write returns 0.
  if (disk_space) count = std::min(count, *disk_space - written_);
  written_ += count;
  Bytes& bytes = files.at(f.path);
  if (count == 0) return 0;  // an empty file's data() may be null
  if (bytes.size() < f.position + count) bytes.resize(f.position + count);
  std::memcpy(bytes.data() + f.position, data, count);
  f.position += count;
  return static_cast<int32_t>(count);
}

bool MemoryHost::FileSize(FileHandle file, uint64_t& size) {
  const auto& f = open_.at(file);
  if (fail_file_size) return false;
  // A reported size replaces the real length, letting the tests claim sizes far beyond what is
  // held in memory.
  size = reported_size.value_or(files.at(f.path).size());
  return true;
}

bool MemoryHost::FlushWrites(FileHandle file) {
  static_cast<void>(open_.at(file));
  return ++flush_calls_ != fail_flush_call;
}

void MemoryHost::Close(FileHandle file) {
  // Closing a handle twice, or one never opened, throws so the test fails.
  if (open_.erase(file) != 1) throw std::logic_error("close of a handle that is not open");
}

FileHandle MemoryHost::CreateTemporaryBeside(const char* output_path, std::string& temp_path) {
  if (fail_create) return kNoFile;
  const std::string out = output_path;
  // The directory part is kept up to where the base name begins, found with the CP932 stepper. For
  // C:\w\a.EXE the first temporary is C:\w\~tmp1.
  const auto base = static_cast<size_t>(FindBaseName(output_path, NextCp932Char) - output_path);
  const std::string name = out.substr(0, base) + "~tmp" + std::to_string(++temp_counter_);
  // The name together with its terminator must fit kPathStore bytes.
  if (name.size() >= kPathStore) return kNoFile;
  if (files.count(name) != 0) return kNoFile;  // never clobber a file of the test
  temp_path = name;
  files[name] = {};
  temporaries_.push_back(name);
  const FileHandle handle = next_handle_++;
  open_[handle] = Open{name, 0};
  return handle;
}

bool MemoryHost::PutInPlace(const char* temp_path, const char* output_path) {
  if (fail_put_in_place) return false;
  for (const auto& [handle, f] : open_) {
    if (f.path == temp_path) throw std::logic_error("put in place while still open");
  }
  // The output is replaced whether it existed or not, and the temporary's name disappears from
  // files.
  files[output_path] = files.at(temp_path);
  files.erase(temp_path);
  return true;
}

void MemoryHost::RemoveFile(const char* path) { files.erase(path); }

void MemoryHost::Record(Shown s) {
  shown.push_back(std::move(s));
  // Each message also records the cursor state and open-handle count at that moment, which the
  // tests compare afterwards.
  wait_at_show.push_back(wait_cursor);
  open_at_show.push_back(open_.size());
}

void MemoryHost::ShowMessage(Message message) { Record(Text(message)); }

void MemoryHost::ShowPathMessage(Message message, const char* path) {
  Record(PathMsg(message, path));
}

void MemoryHost::ShowCallError(const char* call_name) { Record(Call(call_name)); }

CharStepper MemoryHost::Stepper() { return NextCp932Char; }

bool MemoryHost::IsFileMissing(const char* path) {
  probed.emplace_back(path);
  return files.count(path) == 0;
}

void MemoryHost::SetSilent() { silent = true; }

Bytes SampleScript(size_t size, uint32_t seed) {
  Bytes bytes(size);
  uint32_t x = seed;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    // The first 256 bytes run 0 to 255. After that each byte is the top eight bits of a linear
    // congruential sequence started from seed.
    bytes[i] = static_cast<uint8_t>(i < 256 ? i : x >> 24);
  }
  return bytes;
}

Bytes FakeTemplate(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  // Every fake template of two bytes or more begins with MZ, and the rest is filled by i * 7 + 3.
  if (size >= 2) {
    bytes[0] = 'M';
    bytes[1] = 'Z';
  }
  return bytes;
}

}  // namespace mlx::test
