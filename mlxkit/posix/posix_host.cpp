// PackagingHost over POSIX files.
#include "mlxkit/posix/posix_host.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <cstdio>
#include <cstring>
#include <new>

#include "mlxkit/posix/interrupt_cleanup.h"
#include "packaging/scramble.h"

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

// The bytes from `fd`'s position to the next multiple of `boundary`; 0 when
// it is on one (or the position is unknown).
uint64_t BytesToBoundary(int fd, uint64_t boundary) {
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at <= 0 || static_cast<uint64_t>(at) % boundary == 0) return 0;
  return boundary - static_cast<uint64_t>(at) % boundary;
}

// All of `size` bytes, or as many as went before an error (then fewer, the
// error's cause in `cause`).
size_t WriteAll(SystemCalls& calls, int fd, const uint8_t* data, size_t size, int& cause) {
  size_t done = 0;
  while (done < size) {
    const ssize_t count = calls.Write(fd, data + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      cause = count < 0 ? errno : kCauseWroteNothing;
      break;
    }
    done += static_cast<size_t>(count);
  }
  return done;
}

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

std::string PosixHost::SystemErrorText(int code) const { return std::strerror(code); }

PosixHost::~PosixHost() {
  if (output_.file != kNoFile) {
    calls_.Close(output_.file);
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
  if (input_.file < 0) {
    if (!input_.block) input_.block.reset(new (std::nothrow) uint8_t[kReadBlock]);
    if (input_.block) {
      input_.file = fd;
      input_.size = static_cast<uint64_t>(st.st_size);
      input_.position = 0;
      input_.block_start = 0;
      input_.block_fill = 0;
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }
  return fd;
}

int64_t PosixHost::Seek(FileHandle file, int64_t offset, SeekOrigin origin) {
  off_t at = 0;
  if (file == input_.file) {
    // As lseek: no position before the start; past the end reads nothing.
    const auto base = static_cast<int64_t>(origin == SeekOrigin::kStart ? 0 : input_.size);
    at = static_cast<off_t>(base + offset);
    if (at < 0) return Failed(EINVAL);
    input_.position = static_cast<uint64_t>(at);
  } else {
    at = lseek(Fd(file), offset, origin == SeekOrigin::kStart ? SEEK_SET : SEEK_END);
    if (at < 0) return Failed(errno);
  }
  return at;
}

bool PosixHost::FileSize(FileHandle file, uint64_t& size) {
  if (file == input_.file) {
    size = input_.size;
    return true;
  }
  struct stat st {};
  if (fstat(Fd(file), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Reads up to `want` bytes at the input's position into the block and
// returns how many came: fewer when the file shrank or could not be read
// (the cause kept).
size_t PosixHost::ReadIntoBlock(size_t want) {
  size_t fill = 0;
  while (fill < want) {
    const ssize_t count = calls_.ReadAt(input_.file, input_.block.get() + fill, want - fill,
                                        static_cast<off_t>(input_.position + fill));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      cause_ = count < 0 ? errno : kCauseShrank;
      break;
    }
    fill += static_cast<size_t>(count);
  }
  return fill;
}

// Reads the block at the input's position; false when nothing came, which
// before the size seen at opening means the file shrank or could not be read.
bool PosixHost::FillBlock() {
  input_.block_fill =
      ReadIntoBlock(static_cast<size_t>(std::min<uint64_t>(kReadBlock, input_.size - input_.position)));
  input_.block_start = input_.position;
  return input_.block_fill > 0;
}

int32_t PosixHost::Read(FileHandle file, uint8_t* buffer, uint32_t size) {
  if (file != input_.file) {
    for (;;) {
      const ssize_t count = read(Fd(file), buffer, size);
      if (count >= 0) return static_cast<int32_t>(count);
      if (errno != EINTR) return Failed(errno);
    }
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

bool PosixHost::WriteHeld() {
  const size_t fill = output_.fill;
  output_.fill = 0;
  return WriteAll(calls_, output_.file, output_.held.get(), fill, cause_) == fill;
}

int32_t PosixHost::Write(FileHandle file, const uint8_t* data, uint32_t size) {
  if (file != output_.file || !output_.held) {
    const size_t done = WriteAll(calls_, Fd(file), data, size, cause_);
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

bool PosixHost::FlushWrites(FileHandle file) {
  return file != output_.file || !output_.held || WriteHeld();
}

uint32_t PosixHost::MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit,
                                   BodyChange change, uint8_t& key) {
  // Bytes still held must land first; the operations flush before they copy.
  if (from != input_.file || to != output_.file || output_.closed || output_.fill != 0) return 0;
  return change == BodyChange::kNone ? CopyInKernel(limit) : MoveThroughBlock(limit, change, key);
}

uint32_t PosixHost::CopyInKernel(uint32_t limit) {
  const int from = input_.file;
  const int to = output_.file;
  uint64_t step = BytesToBoundary(to, kCopyAlignment);
  if (step == 0) step = kCopyStep;
  uint32_t copied = 0;
  while (copied < limit && input_.position < input_.size) {
    const auto want = static_cast<size_t>(
        std::min<uint64_t>({limit - copied, input_.size - input_.position, step}));
    auto from_offset = static_cast<off_t>(input_.position);
    const ssize_t count = calls_.CopyRange(from, &from_offset, to, want);
    if (count < 0 && errno == EINTR) continue;
    // EXDEV, EINVAL, ENOSYS, EOPNOTSUPP: not between these files; a read
    // error, a full disk, a file cut short: the read/write loop meets it
    // again and reports it as the part it hit.
    if (count <= 0) break;
    copied += static_cast<uint32_t>(count);
    input_.position += static_cast<uint64_t>(count);
    // A short copy leaves the rest of the step to the next call.
    step = static_cast<uint64_t>(count) < step ? step - static_cast<uint64_t>(count) : kCopyStep;
  }
  return copied;
}

// Each block is read straight into the read-ahead block, transformed there
// and written from there: no copy in user space beside the transform itself.
// As with the kernel's copy, the first block ends the output on a block
// boundary. A short read (the file shrank) moves what came and stops; a
// short write moves what was written, the key set after it, and stops.
uint32_t PosixHost::MoveThroughBlock(uint32_t limit, BodyChange change, uint8_t& key) {
  uint8_t* const block = input_.block.get();
  input_.block_fill = 0;  // what the block holds is no longer the file's
  uint64_t step = BytesToBoundary(output_.file, kReadBlock);
  if (step == 0) step = kReadBlock;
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
    } else {
      ScrambleInverse(block, fill, next);
    }
    // A failure here is met again by the operation's loop, which keeps its
    // cause; this one is not kept.
    int ignored = 0;
    const size_t written = WriteAll(calls_, output_.file, block, fill, ignored);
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

void PosixHost::Close(FileHandle file) {
  if (file == output_.file) {
    if (output_.held) WriteHeld();
    output_.closed = true;
    return;
  }
  if (file == input_.file) input_.file = -1;
  calls_.Close(Fd(file));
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
  // it, 0666 less the umask (which can only be read by setting it: this
  // command has one thread).
  const mode_t mask = umask(0);
  umask(mask);
  static_cast<void>(fchmod(fd, 0666 & ~mask));
  if (output_.file < 0) HoldTemporaryName(temp_path.c_str());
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
  if (!output_.held) output_.held.reset(new (std::nothrow) uint8_t[kWriteBlock]);
  output_.file = fd;
  output_.fill = 0;
  output_.unnamed = unnamed;
  output_.direct = direct;
  output_.closed = false;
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
  if (output_.file != kNoFile) {
    if (!StartTemporaryName(output_path, temp_path)) return kNoFile;
    const int fd = CreateNamed(DirectoryLength(output_path), temp_path);
    if (fd == kNoFile) temp_path.clear();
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
  return output_.file != kNoFile && output_.path == path;
}

void PosixHost::ForgetTemporary() {
  output_.file = -1;
  output_.fill = 0;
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
  const int fd = output_.file;
  if (output_.held && !WriteHeld()) return false;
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
  calls_.Close(output_.file);
  if (!output_.unnamed && !output_.direct) {
    InterruptsDeferred deferred;
    calls_.Unlink(path);
    DropTemporaryName();
  }
  ForgetTemporary();
}

}  // namespace mlx::kit
