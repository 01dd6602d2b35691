// PackagingHost over Windows files.
#include "mlxkit/windows/windows_host.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "mlxkit/windows/console_events.h"
#include "mlxkit/windows/file_calls.h"
#include "mlxkit/windows/wide_text.h"
#include "packaging/scramble.h"

namespace mlx::kit {
namespace {

// ".mlx" and six letters or digits.
constexpr size_t kNameLength = 10;

// The length of the directory part of a UTF-8 path: up to its last '\',
// '/' or ':' (a drive), which never occur inside a multi-byte character.
size_t DirectoryLength(std::string_view path) {
  const size_t end = path.find_last_of("\\/:");
  return end == std::string_view::npos ? 0 : end + 1;
}

// Writes a fresh ".mlxXXXXXX" at the end of `name`, which has room for it.
void FillTemporaryName(std::string& name, size_t at, uint64_t& seed) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  if (seed == 0) {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    seed = (static_cast<uint64_t>(now.QuadPart) ^ (uint64_t{GetCurrentProcessId()} << 32)) | 1;
  }
  name.replace(at, std::string::npos, ".mlx");
  for (size_t i = 4; i < kNameLength; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    name.push_back(kLetters[(seed >> 33) % (sizeof kLetters - 1)]);
  }
}

// The position of `file`'s pointer; 0 when it cannot be had.
uint64_t PositionOf(HANDLE file) {
  LARGE_INTEGER at{};
  const LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file, zero, &at, FILE_CURRENT) || at.QuadPart < 0) return 0;
  return static_cast<uint64_t>(at.QuadPart);
}

}  // namespace

std::string WindowsHost::SystemErrorText(int code) const { return kit::SystemErrorText(code); }

WindowsHost::~WindowsHost() {
  if (input_.file != INVALID_HANDLE_VALUE) CloseHandle(input_.file);
  if (output_.file != INVALID_HANDLE_VALUE) RemoveFile(output_.path.c_str());
}

uint8_t* WindowsHost::LockWorkBuffer(size_t size) {
  buffer_.reset(new (std::nothrow) uint8_t[size]);
  return buffer_.get();
}

void WindowsHost::FreeWorkBuffer() { buffer_.reset(); }

TemplateCall WindowsHost::LockTemplate(uint16_t id, TemplateData& data) {
  return LockBuiltTemplate(templates_, id, data);
}

int64_t WindowsHost::Failed(DWORD error) {
  cause_ = CauseOf(error);
  return kFileError;
}

FileHandle WindowsHost::OpenForReading(const char* path) {
  DWORD type = 0;
  const HANDLE file = OpenReadable(path, false, type, cause_);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    cause_ = CauseOf(GetLastError());
    CloseHandle(file);
    return kNoFile;
  }
  if (input_.file == INVALID_HANDLE_VALUE) {
    if (!input_.block) input_.block.reset(new (std::nothrow) uint8_t[kReadBlock]);
    if (input_.block) {
      input_.file = file;
      input_.size = static_cast<uint64_t>(size.QuadPart);
      input_.position = 0;
      input_.block_start = 0;
      input_.block_fill = 0;
    }
  }
  return Of(file);
}

int64_t WindowsHost::Seek(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (Handle(file) == input_.file) {
    // As SetFilePointerEx: no position before the start; past the end reads nothing.
    const auto base = static_cast<int64_t>(origin == SeekOrigin::kStart ? 0 : input_.size);
    const int64_t at = base + offset;
    if (at < 0) return Failed(ERROR_NEGATIVE_SEEK);
    input_.position = static_cast<uint64_t>(at);
    return at;
  }
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (!SetFilePointerEx(Handle(file), distance, &at,
                        origin == SeekOrigin::kStart ? FILE_BEGIN : FILE_END)) {
    return Failed(GetLastError());
  }
  return at.QuadPart;
}

bool WindowsHost::FileSize(FileHandle file, uint64_t& size) {
  if (Handle(file) == input_.file) {
    size = input_.size;
    return true;
  }
  LARGE_INTEGER got{};
  if (!GetFileSizeEx(Handle(file), &got)) {
    cause_ = CauseOf(GetLastError());
    return false;
  }
  size = static_cast<uint64_t>(got.QuadPart);
  return true;
}

// Reads up to `want` bytes at the input's position into the block and
// returns how many came: fewer when the file shrank or could not be read
// (the cause kept).
size_t WindowsHost::ReadIntoBlock(size_t want) {
  size_t fill = 0;
  while (fill < want) {
    DWORD got = 0;
    if (!ReadFileAt(input_.file, input_.block.get() + fill, static_cast<DWORD>(want - fill),
                    input_.position + fill, got)) {
      cause_ = CauseOf(GetLastError());
      break;
    }
    if (got == 0) {
      cause_ = kCauseShrank;
      break;
    }
    fill += got;
  }
  return fill;
}

bool WindowsHost::FillBlock() {
  input_.block_fill = ReadIntoBlock(
      static_cast<size_t>(std::min<uint64_t>(kReadBlock, input_.size - input_.position)));
  input_.block_start = input_.position;
  return input_.block_fill > 0;
}

int32_t WindowsHost::Read(FileHandle file, uint8_t* buffer, uint32_t size) {
  if (Handle(file) != input_.file) {
    DWORD got = 0;
    if (!ReadFile(Handle(file), buffer, size, &got, nullptr)) {
      return static_cast<int32_t>(Failed(GetLastError()));
    }
    return static_cast<int32_t>(got);
  }
  if (input_.position >= input_.size) return 0;
  const auto want = static_cast<size_t>(std::min<uint64_t>(size, input_.size - input_.position));
  size_t done = 0;
  while (done < want) {
    const bool in_block = input_.position >= input_.block_start &&
                          input_.position < input_.block_start + input_.block_fill;
    if (!in_block && !FillBlock()) return kFileError;
    const auto offset = static_cast<size_t>(input_.position - input_.block_start);
    const size_t take = std::min(want - done, input_.block_fill - offset);
    std::memcpy(buffer + done, input_.block.get() + offset, take);
    done += take;
    input_.position += take;
  }
  return static_cast<int32_t>(done);
}

bool WindowsHost::WriteHeld() {
  const size_t fill = output_.fill;
  output_.fill = 0;
  return WriteAll(output_.file, output_.held.get(), fill, cause_) == fill;
}

int32_t WindowsHost::Write(FileHandle file, const uint8_t* data, uint32_t size) {
  if (Handle(file) != output_.file || !output_.held) {
    const size_t done = WriteAll(Handle(file), data, size, cause_);
    return done == 0 && size != 0 ? kFileError : static_cast<int32_t>(done);
  }
  for (uint32_t done = 0; done < size;) {
    const size_t take = std::min<size_t>(size - done, kWriteBlock - output_.fill);
    std::memcpy(output_.held.get() + output_.fill, data + done, take);
    output_.fill += take;
    done += static_cast<uint32_t>(take);
    // A block that fails to go out fails the write that filled it.
    if (output_.fill == kWriteBlock && !WriteHeld()) return kFileError;
  }
  return static_cast<int32_t>(size);
}

bool WindowsHost::FlushWrites(FileHandle file) {
  return Handle(file) != output_.file || !output_.held || WriteHeld();
}

uint32_t WindowsHost::MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit,
                                     BodyChange change, uint8_t& key) {
  // Bytes still held must land first; the operations flush before they move.
  if (Handle(from) != input_.file || Handle(to) != output_.file || output_.closed ||
      output_.fill != 0 || !input_.block) {
    return 0;
  }
  return MoveThroughBlock(limit, change, key);
}

// Each block is read straight into the read-ahead block, changed there and
// written from there. The first block ends the output on a block boundary,
// so that every later write starts on one. A short read (the file shrank)
// moves what came and stops; a short write moves what was written, the key
// set after it, and stops: the operation's own loop then meets the error.
uint32_t WindowsHost::MoveThroughBlock(uint32_t limit, BodyChange change, uint8_t& key) {
  uint8_t* const block = input_.block.get();
  input_.block_fill = 0;  // what the block holds is no longer the file's
  const uint64_t past = PositionOf(output_.file) % kReadBlock;
  uint64_t step = past == 0 ? kReadBlock : kReadBlock - past;
  uint32_t moved = 0;
  while (moved < limit && input_.position < input_.size) {
    const auto want = static_cast<size_t>(
        std::min<uint64_t>({limit - moved, input_.size - input_.position, step}));
    step = kReadBlock;
    const size_t fill = ReadIntoBlock(want);
    if (fill == 0) break;
    uint8_t next = key;
    if (change == BodyChange::kScramble) {
      ScrambleForward(block, fill, next);
    } else if (change == BodyChange::kUnscramble) {
      ScrambleInverse(block, fill, next);
    }
    int ignored = 0;  // met again by the operation's loop, which keeps it
    const size_t written = WriteAll(output_.file, block, fill, ignored);
    moved += static_cast<uint32_t>(written);
    input_.position += written;
    if (written != fill) {
      key = KeyAfter(key, written);
      break;
    }
    key = next;
    if (fill != want) break;
  }
  return moved;
}

void WindowsHost::Close(FileHandle file) {
  if (Handle(file) == output_.file) {
    if (output_.held) WriteHeld();
    output_.closed = true;
    return;
  }
  if (Handle(file) == input_.file) input_.file = INVALID_HANDLE_VALUE;
  CloseHandle(Handle(file));
}

// Sets or clears the delete-on-close mark of the temporary output.
bool WindowsHost::Mark(bool deleted) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(output_.file, FileDispositionInfo, &info, sizeof info) != 0;
}

// A new ".mlxXXXXXX" after `directory`, created exclusively, open for
// writing and deleting and shared for deletion only (the rename and the
// console event handler delete through the name). Its name is held for the
// console event handler from the moment it exists.
HANDLE WindowsHost::CreateNamed(const std::string& directory, std::string& temp_path,
                                std::wstring& wide) {
  temp_path = directory;
  for (int attempt = 0; attempt < 100; ++attempt) {
    FillTemporaryName(temp_path, directory.size(), name_seed_);
    if (!WidePath(temp_path.c_str(), wide)) break;
    ConsoleEventsDeferred deferred;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      if (output_.file == INVALID_HANDLE_VALUE) HoldTemporaryName(wide);
      return file;
    }
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  cause_ = CauseOf(GetLastError());
  temp_path.clear();
  return INVALID_HANDLE_VALUE;
}

FileHandle WindowsHost::CreateTemporaryBeside(const char* output_path, std::string& temp_path) {
  temp_path.clear();
  const std::string path = output_path;
  const std::string directory = path.substr(0, DirectoryLength(path));
  std::wstring wide;
  // Only one temporary output is followed to its placement; another one
  // (never made by the operations) is a plain named file beside the path.
  if (output_.file != INVALID_HANDLE_VALUE) return Of(CreateNamed(directory, temp_path, wide));

  std::wstring target;
  if (!WidePath(output_path, target)) {
    cause_ = CauseOf(GetLastError());
    return kNoFile;
  }
  // The probe: what is there, and whether this user may write it.
  const HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      cause_ = kCauseDirectory;
      return kNoFile;
    }
    // Not there (or its folder is not, which the creation below reports).
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      cause_ = CauseOf(error);
      return kNoFile;
    }
  } else if (GetFileType(probe) != FILE_TYPE_DISK) {
    if (!output_.held) output_.held.reset(new (std::nothrow) uint8_t[kWriteBlock]);
    output_.file = probe;
    output_.fill = 0;
    output_.direct = true;
    output_.marked = false;
    output_.closed = false;
    output_.path = output_path;
    output_.wide = target;
    output_.target = std::move(target);
    temp_path = output_path;
    cause_ = 0;
    return Of(probe);
  } else {
    // Windows refuses to open a read-only file for writing, and to rename
    // over one; a backend that lets its administrator do both (Wine run as
    // root) is held to the same rule here.
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read_only = GetFileInformationByHandle(probe, &info) != 0 &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    CloseHandle(probe);
    if (read_only) {
      cause_ = CauseOf(ERROR_ACCESS_DENIED);
      return kNoFile;
    }
  }

  const HANDLE file = CreateNamed(directory, temp_path, wide);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  if (!output_.held) output_.held.reset(new (std::nothrow) uint8_t[kWriteBlock]);
  output_.file = file;
  output_.fill = 0;
  output_.direct = false;
  output_.closed = false;
  output_.path = temp_path;
  output_.wide = std::move(wide);
  output_.target = std::move(target);
  output_.marked = Mark(true);
  cause_ = 0;  // a failure got over on the way (the probe) is not this one's
  return Of(file);
}

bool WindowsHost::IsTemporary(const char* path) const {
  return output_.file != INVALID_HANDLE_VALUE && output_.path == path;
}

void WindowsHost::ForgetTemporary() {
  output_.file = INVALID_HANDLE_VALUE;
  output_.fill = 0;
  output_.direct = false;
  output_.marked = false;
  output_.path.clear();
  output_.wide.clear();
  output_.target.clear();
}

bool WindowsHost::PutInPlace(const char* temp_path, const char* output_path) {
  if (!IsTemporary(temp_path)) {
    std::wstring from;
    std::wstring to;
    if (WidePath(temp_path, from) && WidePath(output_path, to) &&
        MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    cause_ = CauseOf(GetLastError());
    return false;
  }
  if (output_.held && !WriteHeld()) return false;
  if (output_.direct) {
    // A pipe or a device has nothing to flush to disk and nothing to rename.
    CloseHandle(output_.file);
    ForgetTemporary();
    return true;
  }
  if (!FlushFileBuffers(output_.file)) {
    cause_ = CauseOf(GetLastError());
    return false;
  }
  {
    ConsoleEventsDeferred deferred;
    if (output_.marked && !Mark(false)) {
      cause_ = CauseOf(GetLastError());
      return false;
    }
    if (!MoveFileExW(output_.wide.c_str(), output_.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      cause_ = CauseOf(GetLastError());
      if (output_.marked) output_.marked = Mark(true);
      return false;
    }
    DropTemporaryName();
  }
  CloseHandle(output_.file);
  ForgetTemporary();
  return true;
}

void WindowsHost::RemoveFile(const char* path) {
  if (!IsTemporary(path)) {
    std::wstring wide;
    if (WidePath(path, wide)) DeleteFileW(wide.c_str());
    return;
  }
  // A marked file goes with its handle; an output written directly stays
  // what it is.
  ConsoleEventsDeferred deferred;
  CloseHandle(output_.file);
  if (!output_.marked && !output_.direct) DeleteFileW(output_.wide.c_str());
  if (!output_.direct) DropTemporaryName();
  ForgetTemporary();
}

}  // namespace mlx::kit
