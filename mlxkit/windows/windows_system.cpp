// The mlxkit command's system on Windows.
#include "mlxkit/windows/windows_system.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "mlxkit/windows/console_events.h"
#include "mlxkit/windows/file_calls.h"
#include "mlxkit/windows/wide_text.h"
#include "mlxkit/windows/windows_host.h"

namespace mlx::kit {
namespace {

// Text on a console as UTF-16, anywhere else as the UTF-8 bytes.
void WriteText(DWORD which, std::string_view text) {
  // With no such stream, or an empty text, nothing is written and no call is made.
  const HANDLE stream = GetStdHandle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE || text.empty()) return;
  DWORD mode = 0;
  std::wstring wide;
  // GetConsoleMode succeeds only on a console, so a stream redirected to a file or pipe, or a text
  // that WideFromUtf8 cannot convert, falls through to the byte write below.
  if (GetConsoleMode(stream, &mode) && WideFromUtf8(text, wide)) {
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      // At most 8,192 UTF-16 units go per call. A 20,000-unit text goes as 8,192, 8,192 and 3,616
      // units, each part advanced by what the call reports written.
      const auto part = static_cast<DWORD>(std::min<size_t>(rest.size(), 8192));
      DWORD wrote = 0;
      // A failed call or one that wrote nothing ends the loop, so a console that takes nothing
      // cannot keep it spinning; the rest of the text is dropped.
      if (!WriteConsoleW(stream, rest.data(), part, &wrote, nullptr) || wrote == 0) return;
      rest.remove_prefix(wrote);
    }
    return;
  }
  // The cause of a failed byte write is not passed on to the caller.
  int ignored = 0;
  WriteAll(stream, reinterpret_cast<const uint8_t*>(text.data()), text.size(), ignored);
}

// A file on disk read at offsets, closed with the object.
class WindowsInputFile final : public InputFile {
 public:
  WindowsInputFile(HANDLE file, uint64_t size) : file_(file), size_(size) {}
  ~WindowsInputFile() override { CloseHandle(file_); }
  WindowsInputFile(const WindowsInputFile&) = delete;
  WindowsInputFile& operator=(const WindowsInputFile&) = delete;

  uint64_t Size() const override { return size_; }

  bool ReadAt(uint8_t* to, size_t size, uint64_t offset, int& cause) override {
    while (size > 0) {
      // Each read asks for at most 1 GiB (1 << 30) so that the count fits a DWORD. A 3 GiB read
      // becomes three calls, each moving the buffer and the offset on by what came back.
      const auto want = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
      DWORD got = 0;
      if (!ReadFileAt(file_, to, want, offset, got)) {
        cause = CauseOf(GetLastError());
        return false;
      }
      // Zero bytes before `size` is met means the file ended early; this is reported as
      // kCauseShrank, not as a system error.
      if (got == 0) {
        cause = kCauseShrank;
        return false;
      }
      to += got;
      size -= got;
      offset += got;
    }
    return true;
  }

 private:
  HANDLE file_;
  uint64_t size_;
};

}  // namespace

// The qualified name calls the free function, not this member.
std::string WindowsSystem::SystemErrorText(int code) const { return kit::SystemErrorText(code); }

void WindowsSystem::Out(std::string_view text) { WriteText(STD_OUTPUT_HANDLE, text); }
void WindowsSystem::Err(std::string_view text) { WriteText(STD_ERROR_HANDLE, text); }

PathSyntax WindowsSystem::Paths() const {
  return {.separators = "\\/:", .longest_path = kLongestPath, .folds_case = true,
          .device_names = true};
}

EnvironmentValue WindowsSystem::PasswordFromEnvironment(const char* name, std::string& bytes) {
  bytes.clear();
  std::wstring wide_name;
  if (!WideFromUtf8(name, wide_name)) return EnvironmentValue::kMissing;
  // Clearing the error first lets a zero result be told apart: ERROR_ENVVAR_NOT_FOUND is kMissing,
  // and any other zero is kTaken with `bytes` left empty.
  SetLastError(ERROR_SUCCESS);
  const DWORD need = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  // With no buffer, the call returns the size needed including the terminator.
  if (need == 0) {
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? EnvironmentValue::kMissing
                                                    : EnvironmentValue::kTaken;
  }
  std::wstring value(need, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), need);
  // This call returns the length without the terminator. Zero (an empty value) or a length at or
  // above `need` (the value grew between the two calls) gives kTaken with no bytes.
  if (length == 0 || length >= need) return EnvironmentValue::kTaken;
  // UTF-8 as the ANSI code page takes every character but no "used default"
  // question (the call refuses one).
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  // The first call only measures. It covers exactly `length` units, so no terminator ends up in
  // `bytes`.
  const int count = WideCharToMultiByte(CP_ACP, flags, value.data(), static_cast<int>(length),
                                        nullptr, 0, nullptr, utf8 ? nullptr : &used_default);
  if (count <= 0 || used_default) return EnvironmentValue::kNotExpressible;
  bytes.assign(static_cast<size_t>(count), '\0');
  // The result is not checked: the measuring call already succeeded on the same units and flags.
  WideCharToMultiByte(CP_ACP, flags, value.data(), static_cast<int>(length), bytes.data(), count,
                      nullptr, nullptr);
  return EnvironmentValue::kTaken;
}

bool WindowsSystem::ReadSmallFile(const char* path, size_t limit, bool streams_too,
                                  std::string& bytes, int& cause) {
  DWORD type = 0;
  // OpenReadable sets `type`, which decides below whether an empty read is refused.
  const HANDLE file = OpenReadable(path, streams_too, type, cause);
  if (file == INVALID_HANDLE_VALUE) return false;
  // A file longer than `limit` is read only up to `limit`, without error; the string is then cut
  // to what arrived.
  bytes.assign(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    DWORD got = 0;
    const auto want = static_cast<DWORD>(std::min<size_t>(limit - done, 1u << 30));
    if (!ReadFile(file, bytes.data() + done, want, &got, nullptr)) {
      // The writer of a pipe closing its end is the pipe's end.
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      cause = CauseOf(GetLastError());
      CloseHandle(file);
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(file);
  bytes.resize(done);
  // An empty pipe or device is refused, but an empty file on disk is accepted.
  if (type != FILE_TYPE_DISK && done == 0) {
    cause = kCauseEmptyStream;
    return false;
  }
  return true;
}

bool WindowsSystem::SameFile(const char* a, const char* b) {
  FileIdentity identity[2];
  const char* const paths[] = {a, b};
  for (int i = 0; i < 2; ++i) {
    std::wstring wide;
    if (!WidePath(paths[i], wide)) return false;
    // FILE_READ_ATTRIBUTES with full sharing opens a file that others hold open, and
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open too. If either path fails to open or identify,
    // the result is false.
    const HANDLE file = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = ReadFileIdentity(file, identity[i]);
    CloseHandle(file);
    if (!known) return false;
  }
  return IsSameIdentity(identity[0], identity[1]);
}

bool WindowsSystem::SizeOf(const char* path, uint64_t& size) {
  std::wstring wide;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!WidePath(path, wide) || !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
    return false;
  // The two 32-bit halves combine as high:low; for example, high 1 and low 5 give 4,294,967,301
  // bytes.
  size = uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
  return true;
}

std::unique_ptr<InputFile> WindowsSystem::OpenInput(const char* path, int& cause) {
  uint64_t size = 0;
  const HANDLE file = OpenInputFile(path, size, cause);
  // From here on the handle belongs to the WindowsInputFile, whose destructor closes it.
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<WindowsInputFile>(file, size);
}

std::unique_ptr<OperationHost> WindowsSystem::MakeOperationHost(
    std::span<const LauncherTemplate> templates) {
  // The host keeps the span, so the templates must outlive it.
  return std::make_unique<WindowsHost>(templates);
}

void WindowsSystem::CleanUpOnInterrupt() { RemoveTemporaryOnConsoleEvents(); }

namespace {

// What the pool's threads share: the next job, and the section that lets
// one finished() run at a time.
struct JobPool {
  size_t count;
  const std::function<void(size_t)>& job;
  const std::function<void(size_t)>& finished;
  std::atomic<size_t> next{0};
  CRITICAL_SECTION finishing;
};

DWORD WINAPI RunPoolThread(void* argument) {
  auto& pool = *static_cast<JobPool*>(argument);
  // fetch_add hands each index to exactly one thread. For example, with count 3 and two threads,
  // indexes 0, 1 and 2 go out, and the next fetches return 3 and 4, which end both threads.
  for (size_t i = pool.next.fetch_add(1); i < pool.count; i = pool.next.fetch_add(1)) {
    pool.job(i);
    // Jobs run at the same time; only finished() is serialised, so it may touch shared state
    // without locking of its own.
    EnterCriticalSection(&pool.finishing);
    pool.finished(i);
    LeaveCriticalSection(&pool.finishing);
  }
  return 0;
}

}  // namespace

bool WindowsSystem::ErrIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

// The console event handler runs on a thread of its own and removes every
// thread's held name (console_events.h), so the pool needs nothing more.
// A thread that cannot be started leaves its share to the others; with none
// started this thread runs them all.
void WindowsSystem::RunJobs(size_t count, const std::function<void(size_t)>& job,
                            const std::function<void(size_t)>& finished) {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // The thread count is the smallest of the job count, the processor count (at least 1) and 64.
  // For example, 5 jobs on 16 processors use 5 threads, and 200 jobs use 16.
  const size_t threads = std::min<size_t>({count, std::max<DWORD>(1, info.dwNumberOfProcessors), 64});
  // One job or one processor runs on this thread through the base class, without a pool.
  if (threads <= 1) {
    CommandSystem::RunJobs(count, job, finished);
    return;
  }
  // `pool` lives in this frame, and every started thread is waited for below before the frame is
  // left, so the pointer each thread holds stays valid.
  JobPool pool{count, job, finished, {}, {}};
  InitializeCriticalSection(&pool.finishing);
  std::vector<HANDLE> started;
  for (size_t t = 0; t < threads; ++t) {
    const HANDLE thread = CreateThread(nullptr, 0, RunPoolThread, &pool, 0, nullptr);
    if (thread != nullptr) started.push_back(thread);
  }
  if (started.empty()) RunPoolThread(&pool);
  for (const HANDLE thread : started) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  // The critical section is deleted only after every thread has been joined, since until then one
  // may still be inside finished().
  DeleteCriticalSection(&pool.finishing);
}

}  // namespace mlx::kit
