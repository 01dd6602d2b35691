// PackagingHost over POSIX files.
#include "mlxkit/posix/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "mlxkit/posix/interrupt_cleanup.h"

namespace mlx::kit {

uint8_t* PosixHost::LockWorkBuffer(size_t size) {
  buffer_.reset(new (std::nothrow) uint8_t[size]);
  return buffer_.get();
}

void PosixHost::FreeWorkBuffer() { buffer_.reset(); }

TemplateCall PosixHost::LockTemplate(uint16_t id, TemplateData& data) {
  return LockBuiltTemplate(templates_, id, data);
}

namespace {

// ".mlx" and six letters or digits: the name of a temporary output, made by
// mkostemp from kNameTemplate, or by FillTemporaryName for an unnamed file.
constexpr char kNameTemplate[] = ".mlxXXXXXX";
constexpr size_t kNameLength = sizeof kNameTemplate - 1;
// One copy_file_range call moves at most this much, so that a signal is
// taken between calls.
constexpr size_t kCopyStep = 64 * 1024 * 1024;
// The kernel copies page by page into the output's page cache, in large
// blocks only where a write starts on their boundary. A body that starts
// behind the template (8 KiB in) would start every write off such a boundary
// and cost about a tenth more than a copy from offset 0; so the first step
// ends the output on a boundary of this size, and every later one starts on
// one (kCopyStep is a multiple of it).
constexpr uint64_t kCopyAlignment = 2 * 1024 * 1024;

// The length of the directory part of `path`, its last '/' included.
size_t DirectoryLength(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash + 1 - path);
}

// The file an output named `path` replaces, as cp finds it: symbolic links
// followed to their end, a dangling one to the name it gives. `exists` and
// `st` say what is there. An existing file that is not a regular one is
// taken as `path` names it, so that /dev/stdout (a link to a pipe, which is
// no path) still opens the pipe.
//   out.exe -> ../bin/tool.exe  (exists)   : "../bin/tool.exe"
//   out.exe -> /gone/tool.exe   (dangling) : "/gone/tool.exe"
bool FindOutputTarget(const char* path, std::string& target, struct stat& st, bool& exists,
                      int& cause) {
  target = path;
  exists = stat(path, &st) == 0;
  if (!exists && errno != ENOENT) {
    cause = errno;
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) return true;
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(target.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        cause = errno;
        return false;
      }
      exists = false;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      return true;
    }
    char link[PATH_MAX];
    const ssize_t length = readlink(target.c_str(), link, sizeof link);
    if (length < 0 || static_cast<size_t>(length) == sizeof link) {
      cause = length < 0 ? errno : ENAMETOOLONG;
      return false;
    }
    const std::string next(link, static_cast<size_t>(length));
    target = next.starts_with('/')
                 ? next
                 : target.substr(0, DirectoryLength(target.c_str())) + next;
  }
  cause = ELOOP;
  return false;
}

// The descriptor of this process that `path` names as a stream, or -1:
// /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N of an open N, and
// any path to the regular file that standard output is open on. Opening
// such a name anew would start at the file's beginning, and following its
// link would replace the file; the descriptor is written where it stands.
//   "/dev/stdout" -> 1    "/proc/self/fd/5" -> 5 (when open)    "/dev/fd/x" -> -1
//   "build.log", with standard output appending to build.log -> 1
int StreamNamed(const char* path) {
  const std::string_view name = path;
  int fd = -1;
  if (name == "/dev/stdout") {
    fd = 1;
  } else if (name == "/dev/stderr") {
    fd = 2;
  } else {
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
      const std::string_view digits = name.substr(prefix.size());
      if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return -1;
      fd = 0;
      for (const char d : digits) fd = fd * 10 + (d - '0');
    }
  }
  if (fd >= 0) return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
  struct stat named {};
  struct stat out {};
  if (stat(path, &named) == 0 && S_ISREG(named.st_mode) && fstat(1, &out) == 0 &&
      named.st_dev == out.st_dev && named.st_ino == out.st_ino)
    return 1;
  return -1;
}

// Gives the new file `fd` the mode of the output it replaces, and its owner
// and group where this process may: root gives them back to whoever had
// them; anyone else keeps at least a group of their own, and the file is
// theirs, as with any program that saves by renaming.
void KeepOwnerAndMode(int fd, const struct stat& existing) {
  struct stat now {};
  if (fstat(fd, &now) != 0) return;
  if ((now.st_uid != existing.st_uid || now.st_gid != existing.st_gid) &&
      fchown(fd, existing.st_uid, existing.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), existing.st_gid) != 0) {
    // Not a member of that group either: the file keeps this user's own.
  }
  // After fchown, which may have cleared set-user-ID and set-group-ID.
  static_cast<void>(fchmod(fd, existing.st_mode & 07777));
}

// Writes a fresh ".mlxXXXXXX" at `name`, which has room for it and a
// terminator: the name an unnamed file is linked under, which no call of the
// C library makes without creating the file.
void FillTemporaryName(char* name, uint64_t& seed) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  if (seed == 0) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    seed = (static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32)) | 1;
  }
  std::memcpy(name, ".mlx", 4);
  for (size_t i = 4; i < kNameLength; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    name[i] = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
  name[kNameLength] = '\0';
}

// Flushes the directory that holds `path`, so that a rename there lasts.
// Some file systems refuse to flush a directory; the rename has happened
// then all the same, so the result is not looked at.
void SyncDirectoryOf(SystemCalls& calls, const char* path) {
  const size_t length = DirectoryLength(path);
  const std::string directory = length > 0 ? std::string(path, length) : std::string(".");
  const int fd = calls.Open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  calls.Sync(fd);
  calls.Close(fd);
}

}  // namespace

namespace {
// Set by FreezeUmask; -1 until then.
std::atomic<int> frozen_umask{-1};
}  // namespace

// The umask can only be read by setting it, which would race with the
// creations of a build's other threads: the build reads it once before any
// starts (FreezeUmask).
mode_t ProcessUmask() {
  const int frozen = frozen_umask.load();
  if (frozen >= 0) return static_cast<mode_t>(frozen);
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void FreezeUmask() { frozen_umask.store(static_cast<int>(ProcessUmask())); }

std::string PosixHost::SystemErrorText(int code) const { return std::strerror(code); }

PosixHost::~PosixHost() {
  if (files_.Output() != kNoFile) {
    calls_.Close(Fd(files_.Output()));
    if (!output_.unnamed && !output_.direct) {
      InterruptsDeferred deferred;
      DropTemporaryName();
    }
  }
}

int PosixHost::Failed(int cause) {
  cause_ = cause;
  return kFileError;
}

FileHandle PosixHost::OpenForReading(const char* path) {
  const int fd = OpenForReadingWithoutWait(calls_, path, false, cause_);
  if (fd < 0) return kNoFile;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    cause_ = errno;
    calls_.Close(fd);
    return kNoFile;
  }
  if (files_.TakeInput(fd, static_cast<uint64_t>(st.st_size))) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  return fd;
}

int64_t PosixHost::Seek(FileHandle file, int64_t offset, SeekOrigin origin) {
  if (files_.IsInput(file)) return files_.SeekInput(offset, origin, cause_);
  const off_t at = lseek(Fd(file), offset, origin == SeekOrigin::kStart ? SEEK_SET : SEEK_END);
  if (at < 0) return Failed(errno);
  return at;
}

bool PosixHost::FileSize(FileHandle file, uint64_t& size) {
  if (files_.IsInput(file)) {
    size = files_.InputSize();
    return true;
  }
  struct stat st {};
  if (fstat(Fd(file), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

int32_t PosixHost::Read(FileHandle file, uint8_t* buffer, uint32_t size) {
  if (files_.IsInput(file)) return files_.ReadInput(buffer, size, cause_);
  for (;;) {
    const ssize_t count = read(Fd(file), buffer, size);
    if (count >= 0) return static_cast<int32_t>(count);
    if (errno != EINTR) return Failed(errno);
  }
}

int32_t PosixHost::Write(FileHandle file, const uint8_t* data, uint32_t size) {
  return files_.Write(file, data, size, cause_);
}

bool PosixHost::FlushWrites(FileHandle file) { return files_.Flush(file, cause_); }

uint32_t PosixHost::MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit,
                                   BodyChange change, uint8_t& key) {
  return files_.MoveFileToFile(from, to, limit, change, key, cause_);
}

void PosixHost::Close(FileHandle file) {
  if (!files_.Close(file, cause_)) calls_.Close(Fd(file));
}

int64_t PosixHost::ReadAt(FileHandle file, uint8_t* to, size_t size, uint64_t offset,
                          int& cause) {
  for (;;) {
    const ssize_t count = calls_.ReadAt(Fd(file), to, size, static_cast<off_t>(offset));
    if (count >= 0) return count;
    if (errno != EINTR) {
      cause = errno;
      return -1;
    }
  }
}

size_t PosixHost::WriteAll(FileHandle file, const uint8_t* data, size_t size, int& cause) {
  size_t done = 0;
  while (done < size) {
    const ssize_t count = calls_.Write(Fd(file), data + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      cause = count < 0 ? errno : kCauseWroteNothing;
      break;
    }
    done += static_cast<size_t>(count);
  }
  return done;
}

uint64_t PosixHost::PositionOf(FileHandle file) {
  const off_t at = lseek(Fd(file), 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<uint64_t>(at);
}

int PosixHost::NegativeSeekCause() const { return EINVAL; }

bool PosixHost::CopyBetweenFiles(FileHandle from, uint64_t offset, uint32_t size, FileHandle to,
                                 uint32_t& copied) {
  uint64_t step = BytesToBoundary(PositionOf(to), kCopyAlignment);
  if (step == 0) step = kCopyStep;
  copied = 0;
  while (copied < size) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(size - copied, step));
    auto from_offset = static_cast<off_t>(offset + copied);
    const ssize_t count = calls_.CopyRange(Fd(from), &from_offset, Fd(to), want);
    if (count < 0 && errno == EINTR) continue;
    // EXDEV, EINVAL, ENOSYS, EOPNOTSUPP: not between these files; a read
    // error, a full disk, a file cut short: the read/write loop meets it
    // again and reports it as the part it hit.
    if (count <= 0) break;
    copied += static_cast<uint32_t>(count);
    // A short copy leaves the rest of the step to the next call.
    step = static_cast<uint64_t>(count) < step ? step - static_cast<uint64_t>(count) : kCopyStep;
  }
  return true;
}

// `temp_path` holds the directory part and room for the name behind it.
int PosixHost::CreateUnnamed(const char* output_path, size_t directory,
                                    std::string& temp_path) {
  const std::string where = directory > 0 ? std::string(output_path, directory) : ".";
  const int fd = calls_.Open(where.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return kNoFile;
  FillTemporaryName(temp_path.data() + directory, name_seed_);
  return fd;
}

// `temp_path` holds the directory part and room for the name behind it.
int PosixHost::CreateNamed(size_t directory, std::string& temp_path) {
  std::memcpy(temp_path.data() + directory, kNameTemplate, kNameLength);
  InterruptsDeferred deferred;
  const int fd = calls_.CreateTemporary(temp_path.data());
  if (fd < 0) {
    cause_ = errno;
    return kNoFile;
  }
  // mkostemp makes the file 0600; a new output gets what open(2) would give
  // it, 0666 less the umask.
  static_cast<void>(fchmod(fd, 0666 & ~ProcessUmask()));
  if (files_.Output() == kNoFile) HoldTemporaryName(temp_path.c_str());
  return fd;
}

// A character device or a FIFO is written into as it is. O_NONBLOCK keeps
// the open of a FIFO that nobody reads from waiting (it fails with ENXIO);
// the writes then wait as usual.
int PosixHost::OpenDirect(const char* output_path, std::string& temp_path) {
  const int fd = calls_.Open(output_path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) {
    cause_ = errno == ENXIO ? kCauseFifoWithoutReader : errno;
    return kNoFile;
  }
  struct stat st {};
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    cause_ = errno;
    calls_.Close(fd);
    return kNoFile;
  }
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {  // changed since it was looked at
    cause_ = S_ISREG(st.st_mode) ? EEXIST : FileKindCause(st.st_mode);
    calls_.Close(fd);
    return kNoFile;
  }
  temp_path = output_path;
  return fd;
}

void PosixHost::Follow(int fd, bool unnamed, bool direct, const std::string& temp_path,
                       std::string target) {
  files_.TakeOutput(fd);
  output_.unnamed = unnamed;
  output_.direct = direct;
  output_.path = temp_path;
  output_.target = std::move(target);
}

// The directory part of `path`, then room for the temporary name that
// follows it; false (ENAMETOOLONG) when that name would be PATH_MAX bytes or more.
bool PosixHost::StartTemporaryName(const std::string& path, std::string& temp_path) {
  const size_t directory = DirectoryLength(path.c_str());
  if (directory + kNameLength >= PATH_MAX) {
    cause_ = ENAMETOOLONG;
    return false;
  }
  temp_path.assign(path, 0, directory);
  temp_path.resize(directory + kNameLength);
  return true;
}

FileHandle PosixHost::CreateTemporaryBeside(const char* output_path, std::string& temp_path) {
  temp_path.clear();
  // Only one temporary output is followed to its placement; another one
  // (never made by the operations) is a plain named file beside the path.
  if (files_.Output() != kNoFile) {
    if (!StartTemporaryName(output_path, temp_path)) return kNoFile;
    const int fd = CreateNamed(DirectoryLength(output_path), temp_path);
    if (fd == kNoFile) temp_path.clear();
    return fd;
  }

  if (const int stream = StreamNamed(output_path); stream >= 0) {
    const int fd = fcntl(stream, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      cause_ = errno;
      return kNoFile;
    }
    temp_path = output_path;
    Follow(fd, false, true, temp_path, output_path);
    cause_ = 0;
    return fd;
  }

  std::string target;
  struct stat existing {};
  bool exists = false;
  if (!FindOutputTarget(output_path, target, existing, exists, cause_)) return kNoFile;
  // An existing output this user may not write is refused, as cp refuses
  // it; the rename that puts the output in place needs only the folder's
  // permission and would replace it regardless.
  if (exists && S_ISREG(existing.st_mode) && access(target.c_str(), W_OK) != 0) {
    cause_ = errno;
    return kNoFile;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    if (!S_ISCHR(existing.st_mode) && !S_ISFIFO(existing.st_mode)) {
      cause_ = FileKindCause(existing.st_mode);
      return kNoFile;
    }
    const int fd = OpenDirect(output_path, temp_path);
    if (fd != kNoFile) {
      Follow(fd, false, true, temp_path, output_path);
      cause_ = 0;
    }
    return fd;
  }

  if (!StartTemporaryName(target, temp_path)) return kNoFile;
  const size_t directory = DirectoryLength(target.c_str());
  // An unnamed file only where it can be given its name at the end: found
  // out now, not after everything was written into it.
  int fd = calls_.CanLinkOpenFile() ? CreateUnnamed(target.c_str(), directory, temp_path)
                                           : kNoFile;
  const bool unnamed = fd != kNoFile;
  if (!unnamed) fd = CreateNamed(directory, temp_path);
  if (fd == kNoFile) {
    temp_path.clear();
    return kNoFile;
  }
  if (exists) KeepOwnerAndMode(fd, existing);
  Follow(fd, unnamed, false, temp_path, std::move(target));
  cause_ = 0;  // a failure got over on the way (an input's short look) is not this one's
  return fd;
}

bool PosixHost::IsTemporary(const char* path) const {
  return files_.Output() != kNoFile && output_.path == path;
}

void PosixHost::ForgetTemporary() {
  files_.ForgetOutput();
  output_.direct = false;
  output_.path.clear();
  output_.target.clear();
}

bool PosixHost::PutInPlace(const char* temp_path, const char* output_path) {
  if (!IsTemporary(temp_path)) {
    if (calls_.Rename(temp_path, output_path) == 0) return true;
    cause_ = errno;
    return false;
  }
  const int fd = Fd(files_.Output());
  if (!files_.Flush(files_.Output(), cause_)) return false;
  if (output_.direct) {
    // A pipe or a device has no disk to flush to and nothing to rename.
    calls_.Close(fd);
    ForgetTemporary();
    return true;
  }
  if (calls_.Sync(fd) != 0) {
    cause_ = errno;
    return false;
  }

  const char* const target = output_.target.c_str();
  bool placed = false;
  if (output_.unnamed) {
    // The file gets a name of its own only for the moment before the
    // rename, with the interrupts held off: linkat cannot replace a file.
    std::string linked = temp_path;
    const size_t directory = DirectoryLength(linked.c_str());
    InterruptsDeferred deferred;
    int link_result = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
      link_result = calls_.LinkOpenFile(fd, linked.c_str());
      if (link_result == 0 || errno != EEXIST) break;
      FillTemporaryName(linked.data() + directory, name_seed_);
    }
    if (link_result != 0) {
      cause_ = errno;
      return false;
    }
    HoldTemporaryName(linked.c_str());
    placed = calls_.Rename(linked.c_str(), target) == 0;
    if (!placed) {
      cause_ = errno;
      calls_.Unlink(linked.c_str());
    }
    DropTemporaryName();
  } else {
    InterruptsDeferred deferred;
    placed = calls_.Rename(temp_path, target) == 0;
    if (placed) {
      DropTemporaryName();
    } else {
      cause_ = errno;
    }
  }
  if (!placed) return false;
  calls_.Close(fd);
  SyncDirectoryOf(calls_, target);
  ForgetTemporary();
  return true;
}

void PosixHost::RemoveFile(const char* path) {
  if (!IsTemporary(path)) {
    calls_.Unlink(path);
    return;
  }
  // An unnamed file goes with its descriptor; an output written directly
  // stays what it is.
  calls_.Close(Fd(files_.Output()));
  if (!output_.unnamed && !output_.direct) {
    InterruptsDeferred deferred;
    calls_.Unlink(path);
    DropTemporaryName();
  }
  ForgetTemporary();
}

}  // namespace mlx::kit
