// PackagingHost over Windows files.
#include "mlxkit/windows/windows_host.h"

#include <new>
#include <utility>

#include "mlxkit/windows/console_events.h"
#include "mlxkit/windows/file_calls.h"
#include "mlxkit/windows/wide_text.h"
#include "packaging/win/replace_file.h"

namespace mlx::kit {
namespace {

// A duplicate of the standard output handle when it is open on the file
// `path` names, else INVALID_HANDLE_VALUE.
HANDLE DuplicateStandardOutputOn(const std::wstring& path) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_DISK)
    return INVALID_HANDLE_VALUE;
  const HANDLE named = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  const bool same = IsSameFile(named, out);
  CloseHandle(named);
  HANDLE stream = INVALID_HANDLE_VALUE;
  if (!same || !DuplicateHandle(GetCurrentProcess(), out, GetCurrentProcess(), &stream, 0, FALSE,
                                DUPLICATE_SAME_ACCESS))
    return INVALID_HANDLE_VALUE;
  return stream;
}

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

}  // namespace

std::string WindowsHost::SystemErrorText(int code) const { return kit::SystemErrorText(code); }

WindowsHost::~WindowsHost() {
  if (files_.Input() != kNoFile) CloseHandle(Handle(files_.Input()));
  if (files_.Output() != kNoFile) RemoveFile(output_.path.c_str());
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
  uint64_t size = 0;
  const HANDLE file = OpenInputFile(path, size, cause_);
  if (file == INVALID_HANDLE_VALUE) return kNoFile;
  if (files_.TakeInput(Of(file), size)) {
    read_file_ = Of(file);
    read_pointer_ = 0;
  }
  return Of(file);
}

int64_t WindowsHost::Seek(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (files_.IsInput(file)) return files_.SeekInput(offset, origin, cause_);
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
  if (files_.IsInput(file)) {
    size = files_.InputSize();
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

int32_t WindowsHost::Read(FileHandle file, uint8_t* buffer, uint32_t size) {
  if (files_.IsInput(file)) return files_.ReadInput(buffer, size, cause_);
  DWORD got = 0;
  if (!ReadFile(Handle(file), buffer, size, &got, nullptr)) {
    return static_cast<int32_t>(Failed(GetLastError()));
  }
  return static_cast<int32_t>(got);
}

int32_t WindowsHost::Write(FileHandle file, const uint8_t* data, uint32_t size) {
  return files_.Write(file, data, size, cause_);
}

bool WindowsHost::FlushWrites(FileHandle file) { return files_.Flush(file, cause_); }

uint32_t WindowsHost::MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit,
                                     BodyChange change, uint8_t& key) {
  return files_.MoveFileToFile(from, to, limit, change, key, cause_);
}

void WindowsHost::Close(FileHandle file) {
  if (file == read_file_) read_file_ = kNoFile;
  if (!files_.Close(file, cause_)) CloseHandle(Handle(file));
}

int64_t WindowsHost::ReadAt(FileHandle file, uint8_t* to, size_t size, uint64_t offset,
                            int& cause) {
  const auto want = static_cast<DWORD>(size);
  DWORD got = 0;
  const bool on = file == read_file_ && offset == read_pointer_;
  // Where the pointer stands after a failed read is not known.
  read_file_ = kNoFile;
  const bool read = on ? ReadFile(Handle(file), to, want, &got, nullptr) != 0
                       : ReadFileAt(Handle(file), to, want, offset, got);
  if (!read) {
    cause = CauseOf(GetLastError());
    return -1;
  }
  if (got != 0) {
    read_file_ = file;
    read_pointer_ = offset + got;
  }
  return got;
}

size_t WindowsHost::WriteAll(FileHandle file, const uint8_t* data, size_t size, int& cause) {
  return kit::WriteAll(Handle(file), data, size, cause);
}

uint64_t WindowsHost::PositionOf(FileHandle file) {
  LARGE_INTEGER at{};
  const LARGE_INTEGER zero{};
  if (!SetFilePointerEx(Handle(file), zero, &at, FILE_CURRENT) || at.QuadPart < 0) return 0;
  return static_cast<uint64_t>(at.QuadPart);
}

int WindowsHost::NegativeSeekCause() const { return CauseOf(ERROR_NEGATIVE_SEEK); }

// Sets or clears the delete-on-close mark of the temporary output.
bool WindowsHost::Mark(bool deleted) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(Handle(files_.Output()), FileDispositionInfo, &info,
                                    sizeof info) != 0;
}

// A new ".mlxXXXXXX" after `directory`, created exclusively, open for
// writing and deleting and shared for deletion only (the rename and the
// console event handler delete through the name). The name of the one that
// is followed to its placement is held for the console event handler before
// the file exists: a name that turns out to be taken is dropped again at
// once (an event in between removes at worst another run's temporary file
// of the same random name, which that run then reports).
HANDLE WindowsHost::CreateNamed(const std::string& directory, std::string& temp_path,
                                std::wstring& wide) {
  temp_path = directory;
  const bool followed = files_.Output() == kNoFile;
  for (int attempt = 0; attempt < 100; ++attempt) {
    FillTemporaryName(temp_path, directory.size(), name_seed_);
    if (!WidePath(temp_path.c_str(), wide)) break;
    if (followed && !HoldTemporaryName(wide)) {
      SetLastError(ERROR_OPERATION_ABORTED);
      break;
    }
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    const DWORD error = GetLastError();
    if (followed) DropTemporaryName();
    SetLastError(error);
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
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
  if (files_.Output() != kNoFile) return Of(CreateNamed(directory, temp_path, wide));

  std::wstring target;
  if (!WidePath(output_path, target)) {
    cause_ = CauseOf(GetLastError());
    return kNoFile;
  }
  // The file standard output is open on (`>> build.log`) is written into
  // through standard output's own handle, where it stands, never replaced:
  // what the file held and what is written after stay in it. It is looked
  // at without asking for any access, which no sharing mode of the shell's
  // open refuses.
  if (const HANDLE stream = DuplicateStandardOutputOn(target); stream != INVALID_HANDLE_VALUE)
    return WriteDirectly(stream, output_path, std::move(target), temp_path);
  // The probe: what is there, and whether this user may write it; tried
  // again for a moment while another program holds it.
  HANDLE probe = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
  RetryWhileHeld(
      [&] {
        probe = CreateFileW(target.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) return ReplaceAttempt::kDone;
        error = GetLastError();
        // A directory or a read-only file refuses access too, and no holder
        // lets go of that.
        const DWORD attributes = GetFileAttributesW(target.c_str());
        const bool lasting =
            attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
        return IsHeldByAnother(error) && !lasting ? ReplaceAttempt::kHeld
                                                  : ReplaceAttempt::kFailed;
      },
      [](uint32_t ms) { Sleep(ms); });
  if (probe == INVALID_HANDLE_VALUE) {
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
    return WriteDirectly(probe, output_path, std::move(target), temp_path);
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
  files_.TakeOutput(Of(file));
  output_.direct = false;
  output_.path = temp_path;
  output_.wide = std::move(wide);
  output_.target = std::move(target);
  output_.marked = Mark(true);
  cause_ = 0;  // a failure got over on the way (the probe) is not this one's
  return Of(file);
}

FileHandle WindowsHost::WriteDirectly(HANDLE file, const char* output_path, std::wstring target,
                                      std::string& temp_path) {
  files_.TakeOutput(Of(file));
  output_.direct = true;
  output_.marked = false;
  output_.path = output_path;
  output_.wide = target;
  output_.target = std::move(target);
  temp_path = output_path;
  cause_ = 0;
  return Of(file);
}

bool WindowsHost::IsTemporary(const char* path) const {
  return files_.Output() != kNoFile && output_.path == path;
}

void WindowsHost::ForgetTemporary() {
  files_.ForgetOutput();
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
  const HANDLE file = Handle(files_.Output());
  if (!files_.Flush(files_.Output(), cause_)) return false;
  if (output_.direct) {
    // A pipe or a device has nothing to flush to disk and nothing to rename.
    CloseHandle(file);
    ForgetTemporary();
    return true;
  }
  if (!FlushFileBuffers(file)) {
    cause_ = CauseOf(GetLastError());
    return false;
  }
  // A console event from here on deletes the temporary file by its name: a
  // rename after that fails, one before it leaves the name free.
  if (output_.marked && !Mark(false)) {
    cause_ = CauseOf(GetLastError());
    return false;
  }
  if (!ReplaceWithOpenFile(file, output_.wide.c_str(), output_.target.c_str())) {
    cause_ = CauseOf(GetLastError());
    if (output_.marked) output_.marked = Mark(true);
    return false;
  }
  DropTemporaryName();
  CloseHandle(file);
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
  CloseHandle(Handle(files_.Output()));
  if (!output_.marked && !output_.direct) DeleteFileW(output_.wide.c_str());
  if (!output_.direct) DropTemporaryName();
  ForgetTemporary();
}

}  // namespace mlx::kit
