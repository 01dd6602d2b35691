// Sealing over POSIX files: read the headers, the table and the bytes in
// front of it; write the sealed file beside the program and put it in place
// as every mlxkit output is (PosixHost).
#include "mlxkit/seal_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "mlxkit/cli.h"
#include "mlxkit/posix_host.h"
#include "mlxkit/seal_signature.h"

namespace mlx::kit {
namespace {

// A certificate table larger than this is not a signature of ours to rewrite.
constexpr uint32_t kMostTableSize = 64 * 1024 * 1024;
constexpr size_t kCopyBlock = 1024 * 1024;

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Exactly `size` bytes at `offset`; false on an error or an early end.
bool ReadAt(int fd, uint8_t* to, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = pread(fd, to, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    to += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* from, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, from, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    from += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int Fail(const char* path, const std::string& why) {
  std::fprintf(stderr, "mlxkit: %s %s\n", path, why.c_str());
  return kExitFailure;
}

// What was read of a program, for ReadSigningFacts and for sealing.
struct Program {
  uint64_t size = 0;
  mode_t mode = 0;
  std::vector<uint8_t> head;
  std::vector<uint8_t> before_table;
  uint8_t last[kTrailerSize] = {};
  SigningFacts facts;
};

bool ReadProgram(int fd, Program& p) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  p.size = static_cast<uint64_t>(st.st_size);
  p.mode = st.st_mode & 07777;
  p.head.resize(static_cast<size_t>(std::min<uint64_t>(p.size, kSigningHeadSize)));
  if (!ReadAt(fd, p.head.data(), p.head.size(), 0)) return false;
  const bool has_last = p.size >= kTrailerSize;
  if (has_last && !ReadAt(fd, p.last, kTrailerSize, p.size - kTrailerSize)) return false;
  const auto pe = ReadPeSecurity(p.head);
  if (pe && pe->table_size > 0 && uint64_t{pe->table_offset} + pe->table_size <= p.size) {
    const size_t before =
        static_cast<size_t>(std::min<uint64_t>(pe->table_offset, kBeforeTableSize));
    p.before_table.resize(before);
    if (!ReadAt(fd, p.before_table.data(), before, pe->table_offset - before)) return false;
  }
  p.facts = ReadSigningFacts(p.size, p.head, p.before_table, has_last ? p.last : nullptr);
  return true;
}

// The checks of the certificate table before it is rewritten: one entry of
// PKCS#7 signed data that fills the table (with its padding) and ends the
// file. Returns the reason when it is not so, or an empty string.
std::string CheckTable(const Program& p, const std::vector<uint8_t>& table) {
  if (uint64_t{p.facts.pe.table_offset} + p.facts.pe.table_size != p.size) {
    return "has bytes after its certificate table";
  }
  const uint32_t length = GetLe32(table.data() + certificate::kLength);
  const uint64_t padded = (uint64_t{length} + certificate::kAlignment - 1) /
                          certificate::kAlignment * certificate::kAlignment;
  if (length < certificate::kHeaderSize || length > table.size() ||
      GetLe16(table.data() + certificate::kRevision) != certificate::kRevision2 ||
      GetLe16(table.data() + certificate::kType) != certificate::kTypePkcsSignedData) {
    return "has a certificate table that is not a PKCS#7 signature";
  }
  if (padded != table.size()) return "has more than one entry in its certificate table";
  return {};
}

// The sealed file: the program up to its table with the new table size and
// checksum, then the new table.
class SealedWriter {
 public:
  SealedWriter(const Program& p, const std::vector<uint8_t>& table) : p_(p), table_(table) {}

  // Writes the sealed file from `in` to the empty file `out`; checksum()
  // is then the one it holds.
  bool Write(int in, int out) {
    std::vector<uint8_t> block(kCopyBlock);
    const uint64_t end = p_.facts.pe.table_offset;
    for (uint64_t at = 0; at < end;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, end - at));
      if (!ReadAt(in, block.data(), n, at)) return false;
      Patch(block.data(), n, at);
      checksum_.Add(std::span(block.data(), n));
      if (!WriteAll(out, block.data(), n)) return false;
      at += n;
    }
    checksum_.Add(table_);
    if (!WriteAll(out, table_.data(), table_.size())) return false;
    uint8_t sum[4];
    SetLe32(sum, checksum_.Finish());
    return pwrite(out, sum, 4, p_.facts.pe.checksum_offset) == 4;
  }

  uint32_t checksum() const { return checksum_.Finish(); }

 private:
  // The checksum field as zeros (the sum leaves it out) and the new size in
  // the security directory entry, where they fall into the block at `at`.
  void Patch(uint8_t* block, size_t n, uint64_t at) const {
    uint8_t size[4];
    SetLe32(size, static_cast<uint32_t>(table_.size()));
    const uint8_t zeros[4] = {};
    PatchField(block, n, at, p_.facts.pe.checksum_offset, zeros);
    PatchField(block, n, at, p_.facts.pe.directory_offset + 4, size);
  }
  static void PatchField(uint8_t* block, size_t n, uint64_t at, uint64_t field,
                         const uint8_t (&value)[4]) {
    for (size_t i = 0; i < 4; ++i) {
      if (field + i >= at && field + i < at + n) block[field + i - at] = value[i];
    }
  }

  const Program& p_;
  const std::vector<uint8_t>& table_;
  PeChecksum checksum_;
};

}  // namespace

std::optional<SigningFacts> ReadSigningFactsOf(const char* path) {
  File file(open(path, O_RDONLY | O_CLOEXEC));
  Program p;
  if (file.fd() < 0 || !ReadProgram(file.fd(), p)) return std::nullopt;
  return p.facts;
}

int RunSeal(const char* path) {
  // A symbolic link stays one: the file it names is replaced, beside itself.
  std::unique_ptr<char, decltype(&std::free)> target(realpath(path, nullptr), &std::free);
  File in(target ? open(target.get(), O_RDONLY | O_CLOEXEC) : -1);
  Program p;
  if (in.fd() < 0 || !ReadProgram(in.fd(), p)) {
    return Fail(path, std::string("cannot be read: ") + std::strerror(errno ? errno : EIO));
  }
  const SigningFacts& f = p.facts;
  if (!f.is_pe) return Fail(path, "is not signed: it is not a PE program");
  if (!f.is_signed) return Fail(path, "is not signed: it has no certificate table; sign it first");
  if (f.pe.table_size > kMostTableSize)
    return Fail(path, "has a certificate table too large to seal");
  std::vector<uint8_t> table(f.pe.table_size);
  if (!ReadAt(in.fd(), table.data(), table.size(), f.pe.table_offset)) {
    return Fail(path, "cannot be read");
  }
  if (const std::string why = CheckTable(p, table); !why.empty()) return Fail(path, why);
  if (!f.has_front_trailer) {
    return Fail(path,
                "has no trailer in front of its signature: it is not a compiled program, "
                "or it was changed after compiling");
  }

  const uint32_t length = GetLe32(table.data() + certificate::kLength);
  const SealedSignature sealed = SealSignature(
      std::span(table.data() + certificate::kHeaderSize, length - certificate::kHeaderSize),
      std::span<const uint8_t, kTrailerSize>(f.trailer, kTrailerSize));
  if (sealed.error != SealError::kNone) {
    return Fail(path, std::string("cannot be sealed: ") + DescribeSealError(sealed.error));
  }
  uint8_t header[certificate::kHeaderSize];
  SetLe32(header + certificate::kLength,
          static_cast<uint32_t>(certificate::kHeaderSize + sealed.der.size()));
  SetLe16(header + certificate::kRevision, certificate::kRevision2);
  SetLe16(header + certificate::kType, certificate::kTypePkcsSignedData);
  std::vector<uint8_t> new_table(std::begin(header), std::end(header));
  new_table.resize(certificate::kHeaderSize + sealed.der.size());
  std::copy(sealed.der.begin(), sealed.der.end(),
            new_table.begin() + static_cast<std::ptrdiff_t>(certificate::kHeaderSize));

  // The sealed file is placed as every output of mlxkit is: written beside
  // the program, flushed, and renamed over it only when complete.
  PosixHost placement({});
  char temp[kPathStore];
  const FileHandle out = std::strlen(target.get()) < kPathStore
                             ? placement.CreateTemporaryBeside(target.get(), temp)
                             : kNoFile;
  if (out == kNoFile) return Fail(path, std::string("cannot be replaced: ") + std::strerror(errno));
  SealedWriter writer(p, new_table);
  const bool written = writer.Write(in.fd(), out) && fchmod(out, p.mode) == 0;
  const int write_error = errno;
  if (!written) {
    placement.RemoveFile(temp);
    return Fail(path, std::string("cannot be replaced: ") + std::strerror(write_error));
  }
  if (new_table == table && writer.checksum() == GetLe32(p.head.data() + f.pe.checksum_offset)) {
    placement.RemoveFile(temp);
    std::fprintf(stderr, "mlxkit: %s is already sealed\n", path);
    return kExitSuccess;
  }
  // A program this user may not write is refused, as an existing output of
  // compile is; the rename would replace it on the folder's permission alone.
  if (access(target.get(), W_OK) != 0) {
    const int error = errno;
    placement.RemoveFile(temp);
    return Fail(path, std::string("cannot be replaced: ") + std::strerror(error));
  }
  if (!placement.PutInPlace(temp, target.get())) {
    const int error = errno;
    placement.RemoveFile(temp);
    return Fail(path, std::string("cannot be replaced: ") + std::strerror(error));
  }
  std::fprintf(stderr, "mlxkit: sealed %s (certificate table %u -> %zu bytes)\n", path,
               f.pe.table_size, new_table.size());
  return kExitSuccess;
}

}  // namespace mlx::kit
