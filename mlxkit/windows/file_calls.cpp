// File calls shared by the Windows system and host.
#include "mlxkit/windows/file_calls.h"

#include <algorithm>

#include "mlxkit/command/message_lines.h"
#include "mlxkit/windows/wide_text.h"
#include "text/system_text.h"

namespace mlx::kit {
namespace {

// GetFileType's answer as the cause for a handle that is not a file on disk; any type other than a
// pipe or a character device becomes kCauseOtherKind.
int KindCause(DWORD type) {
  switch (type) {
    case FILE_TYPE_PIPE:
      return kCauseFifo;
    case FILE_TYPE_CHAR:
      return kCauseCharacterDevice;
    default:
      return kCauseOtherKind;
  }
}

// The most one ReadFile or WriteFile call is given.
constexpr size_t kCallLimit = 64 * 1024 * 1024;

}  // namespace

HANDLE OpenReadable(const char* path, bool streams_too, DWORD& type, int& cause) {
  std::wstring wide;
  // A path that cannot be made wide fails with the last error as its cause.
  if (!WidePath(path, wide)) {
    cause = CauseOf(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    cause = CauseOf(GetLastError());
    // A folder opens only with backup semantics; without them it is access denied.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // The folder cause replaces CreateFileW's own only when the attributes say the path is a
    // folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      cause = kCauseDirectory;
    return INVALID_HANDLE_VALUE;
  }
  type = GetFileType(file);
  const bool stream = type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
  // A pipe or a character device passes only with `streams_too`; any other type that is not on
  // disk always fails and its handle is closed.
  if (type != FILE_TYPE_DISK && !(streams_too && stream)) {
    cause = KindCause(type);
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

HANDLE OpenInputFile(const char* path, uint64_t& size, int& cause) {
  DWORD type = 0;
  const HANDLE file = OpenReadable(path, false, type, cause);
  if (file == INVALID_HANDLE_VALUE) return file;
  LARGE_INTEGER got{};
  // The size is taken once, at opening; the file growing or shrinking later is not seen here.
  if (!GetFileSizeEx(file, &got)) {
    cause = CauseOf(GetLastError());
    CloseHandle(file);
    return INVALID_HANDLE_VALUE;
  }
  size = static_cast<uint64_t>(got.QuadPart);
  return file;
}

bool ReadFileAt(HANDLE file, uint8_t* to, DWORD size, uint64_t offset, DWORD& got) {
  OVERLAPPED at{};
  // The offset is split into 32-bit halves: 0x100000010 gives Offset 0x10 and OffsetHigh 1, and
  // the read happens there whatever the file position is.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  got = 0;
  if (ReadFile(file, to, size, &got, &at)) return true;
  // A read at or past the end fails with ERROR_HANDLE_EOF and got 0; that counts as success, as
  // the end of the file.
  return GetLastError() == ERROR_HANDLE_EOF;
}

size_t WriteAll(HANDLE file, const uint8_t* data, size_t size, int& cause) {
  size_t done = 0;
  while (done < size) {
    // Each call is capped at kCallLimit, which also keeps the count inside a DWORD.
    const auto want = static_cast<DWORD>(std::min(size - done, kCallLimit));
    DWORD wrote = 0;
    if (!WriteFile(file, data + done, want, &wrote, nullptr)) {
      cause = CauseOf(GetLastError());
      break;
    }
    // A call that succeeds yet writes nothing would loop forever, so it ends the loop with its own
    // cause.
    if (wrote == 0) {
      cause = kCauseWroteNothing;
      break;
    }
    done += wrote;
  }
  // A result below `size` means `cause` was set.
  return done;
}

std::string SystemErrorText(int code) {
  const auto error = static_cast<DWORD>(code);
  wchar_t* text = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD length = 0;
  constexpr DWORD kLanguages[] = {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                  MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)};
  for (const DWORD language : kLanguages) {
    length = FormatMessageW(flags, nullptr, error, language, reinterpret_cast<wchar_t*>(&text), 0,
                            nullptr);
    if (length != 0) break;
  }
  // With no text in either language the result is "error " and the number, e.g. "error 5".
  if (length == 0 || text == nullptr) return "error " + std::to_string(error);
  // The system's text is cut to its trimmed length before conversion; the buffer is freed only
  // after it has been copied.
  std::string utf8 = Utf8FromWide(std::wstring_view(text, TrimmedSystemTextLength(text, length)));
  LocalFree(text);
  return utf8;
}

bool ReadFileIdentity(HANDLE file, FileIdentity& identity) {
  FILE_ID_INFO id_info{};
  // FileIdInfo gives the 128-bit ID; where the system refuses it, the 64-bit index from
  // GetFileInformationByHandle is used.
  if (GetFileInformationByHandleEx(file, FileIdInfo, &id_info, sizeof id_info)) {
    identity.volume = id_info.VolumeSerialNumber;
    static_assert(sizeof identity.id == sizeof id_info.FileId.Identifier);
    CopyMemory(identity.id, id_info.FileId.Identifier, sizeof identity.id);
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return false;
    identity.volume = info.dwVolumeSerialNumber;
    const uint64_t index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
    // The index fills the first 8 bytes, lowest byte first.
    for (int i = 0; i < 8; ++i) identity.id[i] = static_cast<uint8_t>(index >> (8 * i));
  }
  // An all-zero ID counts as unknown, and then the final path is read instead.
  identity.id_known = std::any_of(std::begin(identity.id), std::end(identity.id),
                                  [](uint8_t byte) { return byte != 0; });
  if (identity.id_known) return true;
  // The first call returns the room needed including the terminating zero; the second fills it,
  // and a length that no longer fits (the path changed between the calls) is refused.
  const DWORD need = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED);
  if (need == 0) return false;
  identity.final_path.assign(need, L'\0');
  const DWORD length =
      GetFinalPathNameByHandleW(file, identity.final_path.data(), need, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= need) return false;
  identity.final_path.resize(length);
  return true;
}

bool IsSameIdentity(const FileIdentity& a, const FileIdentity& b) {
  if (a.id_known && b.id_known) {
    return a.volume == b.volume && std::equal(a.id, a.id + sizeof a.id, b.id);
  }
  // An unknown ID with no path on either side never matches, so two such identities are never
  // taken for one file.
  if (a.final_path.empty() || b.final_path.empty()) return false;
  // TRUE makes the comparison ignore case.
  return CompareStringOrdinal(a.final_path.c_str(), static_cast<int>(a.final_path.size()),
                              b.final_path.c_str(), static_cast<int>(b.final_path.size()),
                              TRUE) == CSTR_EQUAL;
}

bool IsSameFile(HANDLE a, HANDLE b) {
  FileIdentity identity[2];
  // Either identity failing to read makes the handles count as different files.
  return ReadFileIdentity(a, identity[0]) && ReadFileIdentity(b, identity[1]) &&
         IsSameIdentity(identity[0], identity[1]);
}

}  // namespace mlx::kit
