// Sealing over POSIX files: read the headers, the table and the bytes in
// front of it; write the sealed file beside the program and put it in place
// as every mlxkit output is (PosixHost).
#include "mlxkit/command/seal_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "mlxkit/command/cli.h"
#include "mlxkit/command/message_lines.h"
#include "mlxkit/posix/posix_host.h"
#include "mlxkit/signature/seal_signature.h"
#include "mlxkit/posix/system_calls.h"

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

// Exactly `size` bytes at `offset`; false on an error or an early end, with
// its cause (mlxkit/message_lines.h).
bool ReadAt(int fd, uint8_t* to, size_t size, uint64_t offset, int& cause) {
  while (size > 0) {
    const ssize_t n = pread(fd, to, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      cause = n < 0 ? errno : kCauseShrank;
      return false;
    }
    to += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* from, size_t size, int& cause) {
  while (size > 0) {
    const ssize_t n = write(fd, from, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      cause = n < 0 ? errno : kCauseWroteNothing;
      return false;
    }
    from += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int Fail(const char* path, const std::string& why) {
  std::fprintf(stderr, "mlxkit: %s %s\n", path, why.c_str());
  return kExitFailure;
}

// "cannot be read: <cause>" and the like, the cause from the one table.
int FailFor(const char* path, const char* what, int cause) {
  return Fail(path, std::string(what) + ": " + CauseText(cause));
}

// What was read of a program, for ReadSigningFacts and for sealing.
struct Program {
  uint64_t size = 0;
  std::vector<uint8_t> head;
  std::vector<uint8_t> before_table;
  uint8_t last[kTrailerSize] = {};
  SigningFacts facts;
};

// Reads what ReadSigningFacts needs of the regular file `fd`.
bool ReadProgram(int fd, Program& p, int& cause) {
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    cause = errno;
    return false;
  }
  p.size = static_cast<uint64_t>(st.st_size);
  p.head.resize(static_cast<size_t>(std::min<uint64_t>(p.size, kSigningHeadSize)));
  if (!ReadAt(fd, p.head.data(), p.head.size(), 0, cause)) return false;
  const bool has_last = p.size >= kTrailerSize;
  if (has_last && !ReadAt(fd, p.last, kTrailerSize, p.size - kTrailerSize, cause)) return false;
  const auto pe = ReadPeSecurity(p.head);
  if (pe && pe->table_size > 0 && uint64_t{pe->table_offset} + pe->table_size <= p.size) {
    const size_t before =
        static_cast<size_t>(std::min<uint64_t>(pe->table_offset, kBeforeTableSize));
    p.before_table.resize(before);
    if (!ReadAt(fd, p.before_table.data(), before, pe->table_offset - before, cause)) return false;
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
  // is then the one it holds. A failure says whether it was the reading.
  bool Write(int in, int out, bool& in_reading, int& cause) {
    std::vector<uint8_t> block(kCopyBlock);
    const uint64_t end = p_.facts.pe.table_offset;
    in_reading = false;
    for (uint64_t at = 0; at < end;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, end - at));
      if (!ReadAt(in, block.data(), n, at, cause)) {
        in_reading = true;
        return false;
      }
      Patch(block.data(), n, at);
      checksum_.Add(std::span(block.data(), n));
      if (!WriteAll(out, block.data(), n, cause)) return false;
      at += n;
    }
    checksum_.Add(table_);
    if (!WriteAll(out, table_.data(), table_.size(), cause)) return false;
    uint8_t sum[4];
    SetLe32(sum, checksum_.Finish());
    const ssize_t n = pwrite(out, sum, 4, p_.facts.pe.checksum_offset);
    if (n == 4) return true;
    cause = n < 0 ? errno : kCauseWroteNothing;
    return false;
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
  int cause = 0;
  File file(OpenForReadingWithoutWait(RealSystemCalls(), path, false, cause));
  Program p;
  if (file.fd() < 0 || !ReadProgram(file.fd(), p, cause)) return std::nullopt;
  return p.facts;
}

int RunSeal(const char* path) {
  // A regular file only, and no wait on a FIFO. The sealed file replaces it
  // as every output of mlxkit is placed (PosixHost): through a symbolic
  // link, which stays; with its mode, owner and group.
  int cause = 0;
  File in(OpenForReadingWithoutWait(RealSystemCalls(), path, false, cause));
  Program p;
  if (in.fd() < 0 || !ReadProgram(in.fd(), p, cause)) return FailFor(path, "cannot be read", cause);
  const SigningFacts& f = p.facts;
  if (!f.is_pe) return Fail(path, "is not signed: it is not a PE program");
  if (!f.is_signed) return Fail(path, "is not signed: it has no certificate table; sign it first");
  if (f.pe.table_size > kMostTableSize)
    return Fail(path, "has a certificate table too large to seal");
  std::vector<uint8_t> table(f.pe.table_size);
  if (!ReadAt(in.fd(), table.data(), table.size(), f.pe.table_offset, cause)) {
    return FailFor(path, "cannot be read", cause);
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
  std::string temp;
  const FileHandle out = placement.CreateTemporaryBeside(path, temp);
  if (out == kNoFile) return FailFor(path, "cannot be replaced", placement.LastCause());
  SealedWriter writer(p, new_table);
  bool in_reading = false;
  if (!writer.Write(in.fd(), out, in_reading, cause)) {
    placement.RemoveFile(temp.c_str());
    return FailFor(path, in_reading ? "cannot be read" : "cannot be replaced", cause);
  }
  if (new_table == table && writer.checksum() == GetLe32(p.head.data() + f.pe.checksum_offset)) {
    placement.RemoveFile(temp.c_str());
    std::fprintf(stderr, "mlxkit: %s is already sealed\n", path);
    return kExitSuccess;
  }
  if (!placement.PutInPlace(temp.c_str(), path)) {
    cause = placement.LastCause();
    placement.RemoveFile(temp.c_str());
    return FailFor(path, "cannot be replaced", cause);
  }
  std::fprintf(stderr, "mlxkit: sealed %s (certificate table %u -> %zu bytes)\n", path,
               f.pe.table_size, new_table.size());
  return kExitSuccess;
}

}  // namespace mlx::kit
