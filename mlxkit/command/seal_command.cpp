// Sealing over the system's files: read the headers, the table and the bytes
// in front of it; write the sealed file beside the program and put it in
// place as every mlxkit output is (the operations' host).
#include "mlxkit/command/seal_command.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "mlxkit/command/cli.h"
#include "mlxkit/command/message_lines.h"
#include "mlxkit/signature/seal_signature.h"

namespace mlx::kit {
namespace {

// A certificate table larger than this is not a signature of ours to rewrite.
constexpr uint32_t kMostTableSize = 64 * 1024 * 1024;
constexpr size_t kCopyBlock = 1024 * 1024;

int Fail(CommandSystem& system, const char* path, const std::string& why) {
  ShowError(system, std::string(path) + " " + why);
  return kExitFailure;
}

// "cannot be read: <cause>" and the like, the cause from the one table.
int FailFor(CommandSystem& system, const char* path, const char* what, int cause) {
  return Fail(system, path, std::string(what) + ": " + CauseText(cause, system));
}

// What was read of a program, for ReadSigningFacts and for sealing.
struct Program {
  uint64_t size = 0;
  std::vector<uint8_t> head;
  std::vector<uint8_t> before_table;
  std::vector<uint8_t> table_head;  // the first entry's header
  uint8_t last[kTrailerSize] = {};
  SigningFacts facts;
};

// Reads what ReadSigningFacts needs of `file`.
bool ReadProgram(InputFile& file, Program& p, int& cause) {
  p.size = file.Size();
  p.head.resize(static_cast<size_t>(std::min<uint64_t>(p.size, kSigningHeadSize)));
  if (!file.ReadAt(p.head.data(), p.head.size(), 0, cause)) return false;
  const bool has_last = p.size >= kTrailerSize;
  if (has_last && !file.ReadAt(p.last, kTrailerSize, p.size - kTrailerSize, cause)) return false;
  const auto pe = ReadPeSecurity(p.head);
  if (pe && pe->table_size > 0 && uint64_t{pe->table_offset} + pe->table_size <= p.size) {
    const size_t before =
        static_cast<size_t>(std::min<uint64_t>(pe->table_offset, kBeforeTableSize));
    p.before_table.resize(before);
    if (!file.ReadAt(p.before_table.data(), before, pe->table_offset - before, cause))
      return false;
    p.table_head.resize(std::min<size_t>(pe->table_size, certificate::kHeaderSize));
    if (!file.ReadAt(p.table_head.data(), p.table_head.size(), pe->table_offset, cause))
      return false;
  }
  p.facts =
      ReadSigningFacts(p.size, p.head, p.before_table, has_last ? p.last : nullptr, p.table_head);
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
// checksum, then the new table. The checksum covers every byte and sits in
// the headers, so it is summed in a first pass over the input and written in
// the second, which writes the file from start to end.
class SealedWriter {
 public:
  SealedWriter(const Program& p, const std::vector<uint8_t>& table) : p_(p), table_(table) {}

  // The checksum of the sealed file; false when the input cannot be read.
  bool Sum(InputFile& in, int& cause) {
    res::PeChecksum sum;
    bool read = Pass(in, cause, [&](const uint8_t* block, size_t n) {
      sum.Add(std::span(block, n));
      return true;
    });
    if (!read) return false;
    sum.Add(table_);
    checksum_ = sum.Finish();
    return true;
  }

  // Writes the sealed file from `in` to the empty output `out` of `host`.
  // A failure says whether it was the reading.
  bool Write(InputFile& in, OperationHost& host, FileHandle out, bool& in_reading, int& cause) {
    bool write_failed = false;
    const bool done = Pass(in, cause, [&](const uint8_t* block, size_t n) {
      if (WriteAll(host, out, block, n)) return true;
      write_failed = true;
      return false;
    });
    in_reading = !done && !write_failed;
    if (done && WriteAll(host, out, table_.data(), table_.size()) && host.FlushWrites(out))
      return true;
    if (!in_reading) cause = host.LastCause();
    return false;
  }

  uint32_t checksum() const { return checksum_; }

 private:
  // Calls `take` with each block of the program up to its table, patched;
  // false when a read fails (with its cause) or `take` says stop.
  template <typename Take>
  bool Pass(InputFile& in, int& cause, Take take) {
    std::vector<uint8_t> block(kCopyBlock);
    const uint64_t end = p_.facts.pe.table_offset;
    for (uint64_t at = 0; at < end;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, end - at));
      if (!in.ReadAt(block.data(), n, at, cause)) return false;
      Patch(block.data(), n, at);
      if (!take(block.data(), n)) return false;
      at += n;
    }
    return true;
  }

  static bool WriteAll(OperationHost& host, FileHandle out, const uint8_t* from, size_t size) {
    while (size > 0) {
      const auto part = static_cast<uint32_t>(std::min<size_t>(size, kCopyBlock));
      if (host.Write(out, from, part) != static_cast<int32_t>(part)) return false;
      from += part;
      size -= part;
    }
    return true;
  }

  // The checksum field (zeros while it is summed) and the new size in the
  // security directory entry, where they fall into the block at `at`.
  void Patch(uint8_t* block, size_t n, uint64_t at) const {
    uint8_t size[4];
    SetLe32(size, static_cast<uint32_t>(table_.size()));
    uint8_t sum[4];
    SetLe32(sum, checksum_);
    PatchField(block, n, at, p_.facts.pe.checksum_offset, sum);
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
  uint32_t checksum_ = 0;  // zero while it is summed
};

}  // namespace

std::optional<SigningFacts> ReadSigningFacts(InputFile& file) {
  int cause = 0;
  Program p;
  if (!ReadProgram(file, p, cause)) return std::nullopt;
  return p.facts;
}

int RunSeal(CommandSystem& system, const char* path) {
  // A regular file only. The sealed file replaces it as every output of
  // mlxkit is placed: through a symbolic link, which stays; with its mode,
  // owner and group where the system has them.
  int cause = 0;
  std::unique_ptr<InputFile> in = system.OpenInput(path, cause);
  Program p;
  if (in == nullptr || !ReadProgram(*in, p, cause))
    return FailFor(system, path, "cannot be read", cause);
  const SigningFacts& f = p.facts;
  if (!f.is_pe) return Fail(system, path, "is not signed: it is not a PE program");
  if (f.damage != SignatureDamage::kNone) {
    return Fail(system, path, std::string("has a damaged signature: ") +
                                  DescribeSignatureDamage(f.damage) +
                                  "; sign the compiled program again");
  }
  if (!f.is_signed)
    return Fail(system, path, "is not signed: it has no certificate table; sign it first");
  if (f.pe.table_size > kMostTableSize)
    return Fail(system, path, "has a certificate table too large to seal");
  std::vector<uint8_t> table(f.pe.table_size);
  if (!in->ReadAt(table.data(), table.size(), f.pe.table_offset, cause)) {
    return FailFor(system, path, "cannot be read", cause);
  }
  if (const std::string why = CheckTable(p, table); !why.empty()) return Fail(system, path, why);
  if (!f.has_front_trailer) {
    return Fail(system, path,
                "has no trailer in front of its signature: it is not a compiled program, "
                "or it was changed after compiling");
  }

  const uint32_t length = GetLe32(table.data() + certificate::kLength);
  const SealedSignature sealed = SealSignature(
      std::span(table.data() + certificate::kHeaderSize, length - certificate::kHeaderSize),
      std::span<const uint8_t, kTrailerSize>(f.trailer, kTrailerSize));
  if (sealed.error != SealError::kNone) {
    return Fail(system, path, std::string("cannot be sealed: ") + DescribeSealError(sealed.error));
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

  SealedWriter writer(p, new_table);
  if (!writer.Sum(*in, cause)) return FailFor(system, path, "cannot be read", cause);
  if (new_table == table && writer.checksum() == GetLe32(p.head.data() + f.pe.checksum_offset)) {
    ShowError(system, std::string(path) + " is already sealed");
    return kExitSuccess;
  }

  // The sealed file is placed as every output of mlxkit is: written beside
  // the program, flushed, and renamed over it only when complete.
  const std::unique_ptr<OperationHost> placement = system.MakeOperationHost({});
  std::string temp;
  const FileHandle out = placement->CreateTemporaryBeside(path, temp);
  if (out == kNoFile) return FailFor(system, path, "cannot be replaced", placement->LastCause());
  bool in_reading = false;
  if (!writer.Write(*in, *placement, out, in_reading, cause)) {
    placement->Close(out);
    placement->RemoveFile(temp.c_str());
    return FailFor(system, path, in_reading ? "cannot be read" : "cannot be replaced", cause);
  }
  placement->Close(out);
  // Read to the end, closed before the rename: Windows renames nothing over
  // a file that is open.
  in.reset();
  if (!placement->PutInPlace(temp.c_str(), path)) {
    cause = placement->LastCause();
    placement->RemoveFile(temp.c_str());
    return FailFor(system, path, "cannot be replaced", cause);
  }
  ShowError(system, std::string("sealed ") + path + " (certificate table " +
                        std::to_string(f.pe.table_size) + " -> " +
                        std::to_string(new_table.size()) + " bytes)");
  return kExitSuccess;
}

}  // namespace mlx::kit
