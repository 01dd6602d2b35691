// Signing and verifying over the system's files. A program is read once and
// written once when signed: hashed and summed on its way into the output,
// whose header fields are written in place once the signature is appended,
// and checked before it is put in place.
//
//   unsigned:  template | body | trailer
//   signed:    template | body | trailer | 0-7 zeros | WIN_CERTIFICATE(PKCS#7 ... trailer)
#include "mlxkit/command/sign_command.h"

#include <algorithm>
#include <memory>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "mlxkit/command/cli.h"
#include "mlxkit/command/seal_command.h"
#include "mlxkit/signature/authenticode.h"
#include "mlxkit/signature/pe_security.h"
#include "mlxkit/signature/pkcs11_key.h"
#include "mlxkit/signature/seal_signature.h"
#include "mlxkit/signature/signing_facts.h"
#include "mlxkit/signature/store_key.h"
#include "packaging/format.h"
#include "packaging/little_endian.h"
#include "packaging/resources/pe_image.h"

namespace mlx::kit {
namespace {

// Size cap for key, certificate, PFX and --ca files read through ReadWhole: 1 MiB.
constexpr size_t kMostKeyFile = 1024 * 1024;
constexpr size_t kMostPasswordFile = 4096;
// Cap on a certificate table. It bounds what verify allocates, and sign reserves it in full so
// that the table's offset plus its size always fit the 32-bit directory fields.
constexpr uint32_t kMostTableSize = 64 * 1024 * 1024;
// Block size for the copy and hashing passes, and the largest piece WriteAll hands to one Write.
constexpr size_t kCopyBlock = 1024 * 1024;

// The messages of sign and verify.
namespace text {
constexpr char kNotPe[] =
    "cannot be signed: it is not a 32-bit Windows (PE) program; a 16-bit program cannot carry "
    "a signature";
constexpr char kAlreadySigned[] = "is already signed; give --replace to sign it anew";
constexpr char kNoTrailer[] =
    "has no trailer at its end: it is not a compiled program, or it was changed after compiling";
constexpr char kNoFrontTrailer[] =
    "has no trailer in front of its signature: it is not a compiled program, or it was changed "
    "after compiling";
constexpr char kTooLarge[] = "is too large to sign (a signed PE file ends before 4 GiB)";
constexpr char kNotValid[] = "has no valid signature: ";
}  // namespace text

// The message is the path, a space, then the reason. It returns kExitFailure so callers can return
// its result directly.
int Fail(CommandSystem& system, const char* path, const std::string& why) {
  ShowError(system, std::string(path) + " " + why);
  return kExitFailure;
}

int FailFor(CommandSystem& system, const char* path, const char* what, int cause) {
  return Fail(system, path, std::string(what) + ": " + CauseText(cause, system));
}

int FailText(CommandSystem& system, const std::string& text) {
  ShowError(system, text);
  return kExitFailure;
}

// Asks for up to limit + 1 bytes so that a file of exactly `limit` bytes passes while a larger one
// is caught. For example, with a limit of 4096, a 5000-byte file yields 4097 bytes and is refused.
// The error is reported here, so callers only return on false.
bool ReadWhole(CommandSystem& system, const char* path, size_t limit, bool streams_too,
               std::string& bytes) {
  int cause = 0;
  if (!system.ReadSmallFile(path, limit + 1, streams_too, bytes, cause)) {
    FailFor(system, path, "cannot be read", cause);
    return false;
  }
  if (bytes.size() > limit) {
    Fail(system, path, "is too large for a key, certificate or password file");
    return false;
  }
  return true;
}

// The key's password from --key-password-env or --key-password-file, taken
// as it is (a file's one trailing line break dropped); none when neither is
// given. False when it was given but cannot be had.
bool ReadKeyPassword(CommandSystem& system, const SigningOptions& o,
                     std::optional<std::string>& password) {
  std::string bytes;
  // The environment variable wins: when both options are given, the file is never read.
  if (o.key_password_env != nullptr) {
    switch (system.PasswordFromEnvironment(o.key_password_env, bytes)) {
      case EnvironmentValue::kTaken:
        break;
      case EnvironmentValue::kMissing:
        FailText(system, std::string("environment variable ") + o.key_password_env + " is not set");
        return false;
      case EnvironmentValue::kNotExpressible:
        FailText(system, std::string("environment variable ") + o.key_password_env +
                             " holds a character that the system's ANSI code page cannot express");
        return false;
    }
  } else if (o.key_password_file != nullptr) {
    if (!ReadWhole(system, o.key_password_file, kMostPasswordFile, true, bytes)) return false;
    // Only one line break is dropped, so "pw\n\n" becomes "pw\n". CRLF is tested first so that a
    // Windows line end does not leave a stray "\r".
    if (bytes.ends_with("\r\n")) {
      bytes.resize(bytes.size() - 2);
    } else if (bytes.ends_with('\n')) {
      bytes.pop_back();
    }
  } else {
    return true;
  }
  // Applies to both sources. A password file holding only "\n" ends up empty and is refused.
  if (bytes.empty()) {
    FailText(system, "the key password is empty; for a key without a password, leave out "
                     "--key-password-env and --key-password-file");
    return false;
  }
  // Set only on success. With neither option given, `password` stays nullopt.
  password = std::move(bytes);
  return true;
}

// A PKCS#11 URI as a message may show it: a PIN in it replaced.
//   pkcs11:token=t;object=k?pin-value=1234 -> pkcs11:token=t;object=k?pin-value=***
std::string WithoutPin(std::string uri) {
  // The next search starts one past the match, so the same "pin-value=" is never found twice. Each
  // value runs to the next ';' or '&', or to the string's end. For example, "pin-value=1234&x=1"
  // becomes "pin-value=***&x=1".
  for (size_t at = uri.find("pin-value="); at != std::string::npos;
       at = uri.find("pin-value=", at + 1)) {
    // 10 is the length of "pin-value=".
    const size_t value = at + 10;
    // find_first_of gives npos when neither separator follows; the min turns that into the
    // string's end.
    const size_t end = std::min(uri.find_first_of(";&", value), uri.size());
    uri.replace(value, end - value, "***");
  }
  return uri;
}

// Picks the signer: --thumbprint first, then --pfx, else --certificate paired with either a
// PKCS#11 key or a key file. The password is read up front, but it is passed only to the PFX, PEM
// and PKCS#11 loaders. Every failure is reported here.
bool LoadSigner(CommandSystem& system, const SigningOptions& o, SignerKey& signer) {
  std::optional<std::string> password;
  if (!ReadKeyPassword(system, o, password)) return false;
  // Null means no password was given. An empty password was already refused, so the loaders never
  // see one.
  const std::string* pass = password ? &*password : nullptr;
  std::string why;
  if (o.thumbprint != nullptr) {
    if (LoadStoreSigner(o.thumbprint, signer, why) != KeyLoad::kLoaded) {
      FailText(system, std::string("cannot use --thumbprint ") + o.thumbprint + ": " + why);
      return false;
    }
  } else if (o.pfx != nullptr) {
    std::string pfx;
    if (!ReadWhole(system, o.pfx, kMostKeyFile, false, pfx)) return false;
    if (LoadPfxSigner(pfx, pass, signer, why) != KeyLoad::kLoaded) {
      Fail(system, o.pfx, "cannot be used: " + why);
      return false;
    }
  } else {
    std::string certificates, key;
    if (!ReadWhole(system, o.certificate, kMostKeyFile, false, certificates) ||
        (o.key != nullptr && !ReadWhole(system, o.key, kMostKeyFile, false, key)))
      return false;
    if (o.pkcs11 != nullptr) {
      // The token key is set on the signer first; only then are the PEM certificates loaded into
      // the same signer.
      EVP_PKEY* token_key = LoadPkcs11Key(o.pkcs11, pass, why);
      if (token_key == nullptr) {
        // The URI is shown through WithoutPin so a PIN embedded in it never reaches a message.
        FailText(system, "cannot use the key " + WithoutPin(o.pkcs11) + ": " + why);
        return false;
      }
      signer.SetKey(token_key);
      if (LoadPemCertificates(certificates, signer, why) != KeyLoad::kLoaded) {
        FailText(system, "cannot use " + std::string(o.certificate) + ": " + why);
        return false;
      }
    } else if (LoadPemSigner(certificates, key, pass, signer, why) != KeyLoad::kLoaded) {
      FailText(system, "cannot use " + std::string(o.certificate) + " and " + o.key + ": " + why);
      return false;
    }
  }
  // The signer is checked against the current time. A non-empty result is the reason for refusal.
  if (const std::string refused = CheckSigner(signer, std::time(nullptr)); !refused.empty()) {
    FailText(system, "cannot sign with this signer: " + refused);
    return false;
  }
  return true;
}

// Copies the part of a field that falls inside a block holding file offsets [at, at + n); bytes
// outside the block are skipped. A field split across two blocks is therefore patched piece by
// piece in both passes. For example, with at = 1048576 and a 4-byte field at 1048574, only
// value[2] and value[3] land, at block[0] and block[1].
void PatchField(uint8_t* block, size_t n, uint64_t at, uint64_t field, const uint8_t* value,
                size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (field + i >= at && field + i < at + n) block[field + i - at] = value[i];
  }
}

// The PE checksum of a file whose sum `finished` (PeChecksum::Finish of a
// file of `length` bytes) counted `bytes` at `offset` as zeros: the 16-bit
// words are summed in any order, so they are added here afterwards.
uint32_t AddToChecksum(uint32_t finished, uint64_t length, uint64_t offset,
                       std::span<const uint8_t> bytes) {
  // Takes Finish to be the folded sum plus the file length, so the length is removed first. Each
  // byte is added as the low or high half of a 16-bit word by the parity of its file offset; bytes
  // {0x34, 0x12} at an even offset add 0x1234. Carries are then folded back to 16 bits and the
  // length is added again.
  uint64_t sum = finished - static_cast<uint32_t>(length);
  for (size_t i = 0; i < bytes.size(); ++i) {
    sum += ((offset + i) & 1) == 0 ? bytes[i] : static_cast<uint64_t>(bytes[i]) << 8;
  }
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + length);
}

// Writes pieces of at most kCopyBlock so that each fits Write's 32-bit size. Any short or failed
// write returns false, and the host's LastCause tells why.
bool WriteAll(OperationHost& host, FileHandle out, const uint8_t* from, size_t size) {
  while (size > 0) {
    const auto part = static_cast<uint32_t>(std::min<size_t>(size, kCopyBlock));
    if (host.Write(out, from, part) != static_cast<int32_t>(part)) return false;
    from += part;
    size -= part;
  }
  return true;
}

constexpr long kTimestampTimeout = 30;  // seconds for each server, all of the exchange

// The signature of `hash`, time-stamped by the first of `urls` whose reply
// is good (none given: not time-stamped). Empty with `why` when signing
// fails or no server gives a time stamp.
std::vector<uint8_t> SignImage(CommandSystem& system, const SignerKey& signer,
                               const ImageHash& hash, const SignatureTexts& texts,
                               const std::vector<const char*>& urls, std::string& why) {
  // The signature is made once, and every server is asked to stamp that same unstamped signature,
  // with a fresh request per server.
  std::vector<uint8_t> signature = MakeSignature(signer, hash, texts, why);
  if (signature.empty() || urls.empty()) return signature;
  std::string reasons;
  for (const char* url : urls) {
    std::string failure;
    const std::vector<uint8_t> request = MakeTimestampRequest(signature, failure);
    std::vector<uint8_t> reply;
    if (!request.empty() && system.HttpPost(url, "application/timestamp-query", request,
                                            kTimestampTimeout, reply, failure)) {
      std::vector<uint8_t> stamped = AddTimestamp(signature, request, reply, failure);
      if (!stamped.empty()) return stamped;
    }
    // Collects each server's failure. Two failing servers give "a: x; b: y".
    reasons += std::string(reasons.empty() ? "" : "; ") + url + ": " + failure;
  }
  // When servers were given and none stamped, the whole signing fails; an unstamped signature is
  // not returned in its place.
  why = "no time stamp could be had (" + reasons + ")";
  return {};
}

// What a verification found: kValid, or the reason in `why`; kUnreadable
// with `cause` when the file could not be read.
enum class Verdict { kValid, kInvalid, kUnreadable };

// Checks in order: readable facts, PE, undamaged, signed, table size, table header, PKCS#7
// signature, then image hash and checksum in one pass, and last the trailer and seal. The first
// failure decides the reason.
Verdict VerifyFile(InputFile& in, std::string_view trusted, SignatureCheck& check,
                   std::string& why, int& cause) {
  const std::optional<SigningFacts> read = ReadSigningFacts(in);
  if (!read) {
    // Zero carries no system error: the facts could not be read.
    cause = 0;
    return Verdict::kUnreadable;
  }
  const SigningFacts& f = *read;
  if (!f.is_pe) {
    why = "it is not a PE program";
    return Verdict::kInvalid;
  }
  if (f.damage != SignatureDamage::kNone) {
    why = std::string("its signature is damaged: ") + DescribeSignatureDamage(f.damage);
    return Verdict::kInvalid;
  }
  if (!f.is_signed) {
    why = "it is not signed";
    return Verdict::kInvalid;
  }
  // Capped before the table is allocated from a size taken from the file.
  if (f.pe.table_size > kMostTableSize) {
    why = "its certificate table is too large";
    return Verdict::kInvalid;
  }
  std::vector<uint8_t> table(f.pe.table_size);
  if (!in.ReadAt(table.data(), table.size(), f.pe.table_offset, cause)) return Verdict::kUnreadable;
  // The certificate's own length field, not the table size, bounds the PKCS#7 bytes. Any padding
  // after it in the table is left out of the check.
  const uint32_t length = GetLe32(table.data() + certificate::kLength);
  if (GetLe16(table.data() + certificate::kRevision) != certificate::kRevision2 ||
      GetLe16(table.data() + certificate::kType) != certificate::kTypePkcsSignedData) {
    why = "its certificate table holds no PKCS#7 signature";
    return Verdict::kInvalid;
  }
  check = CheckSignature(std::span(table).subspan(certificate::kHeaderSize,
                                                  length - certificate::kHeaderSize),
                         trusted);
  if (!check.valid) {
    why = check.why;
    return Verdict::kInvalid;
  }

  // The image hash and the checksum, in one pass over the file.
  ImageHasher hasher(f.pe.checksum_offset, f.pe.directory_offset);
  res::PeChecksum sum;
  std::vector<uint8_t> block(kCopyBlock);
  uint8_t stored[4] = {};
  for (uint64_t at = 0; at < f.pe.table_offset;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, f.pe.table_offset - at));
    if (!in.ReadAt(block.data(), n, at, cause)) return Verdict::kUnreadable;
    hasher.Add(block.data(), n);
    const uint8_t zeros[4] = {};
    // The stored checksum is captured byte by byte from whichever blocks hold it, since it may
    // span two. The block is then zeroed there before summing, because the PE checksum counts its
    // own field as zero. The hasher sees the block before this patch.
    for (size_t i = 0; i < 4; ++i) {
      const uint64_t field = f.pe.checksum_offset + i;
      if (field >= at && field < at + n) stored[i] = block[static_cast<size_t>(field - at)];
    }
    PatchField(block.data(), n, at, f.pe.checksum_offset, zeros, 4);
    sum.Add(std::span(block.data(), n));
    at += n;
  }
  // The whole table is added to the checksum but never to the image hash. The directory entry was
  // summed as stored, which matches the value the signer added back.
  sum.Add(table);
  if (hasher.Finish() != check.signed_hash) {
    why = "its image hash does not match the signature: the program was changed after signing";
    return Verdict::kInvalid;
  }
  if (sum.Finish() != GetLe32(stored)) {
    why = "its PE checksum is wrong";
    return Verdict::kInvalid;
  }
  // The trailer checks come last, after the cryptographic ones.
  if (!f.has_front_trailer) {
    why = "it has no compiled program's trailer in front of its signature";
    return Verdict::kInvalid;
  }
  if (!f.sealed) {
    why = "its trailer is not at the end of the file (not sealed; mlxkit seal puts it there)";
    return Verdict::kInvalid;
  }
  return Verdict::kValid;
}

}  // namespace

namespace {

// Forwards every call to the operations' host; the output's bytes are
// watched and, at Close, signed as RunSign signs a file.
class SigningHost final : public OperationHost {
 public:
  SigningHost(CommandSystem& system, std::unique_ptr<OperationHost> inner,
              std::unique_ptr<SignerKey> signer, SignatureTexts texts,
              std::vector<const char*> timestamps, SignedOutput kind)
      : system_(system), inner_(std::move(inner)), signer_(std::move(signer)),
        texts_(std::move(texts)), timestamps_(std::move(timestamps)), kind_(kind) {}

  uint8_t* LockWorkBuffer(size_t size) override { return inner_->LockWorkBuffer(size); }
  void FreeWorkBuffer() override { inner_->FreeWorkBuffer(); }
  TemplateCall LockTemplate(uint16_t id, TemplateData& data) override {
    return inner_->LockTemplate(id, data);
  }
  FileHandle OpenForReading(const char* path) override { return inner_->OpenForReading(path); }
  // Any seek on the output marks it broken. Its hash and checksum are taken as bytes pass in
  // order, so a rewrite elsewhere would leave them wrong. Seeks on other files pass through
  // unmarked.
  int64_t Seek(FileHandle file, int64_t offset, SeekOrigin origin) override {
    if (file == out_) broken_ = "the output was not written from start to end";
    return inner_->Seek(file, offset, origin);
  }
  int32_t Read(FileHandle file, uint8_t* buffer, uint32_t size) override {
    return inner_->Read(file, buffer, size);
  }
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size) override {
    const int32_t written = inner_->Write(file, data, size);
    // Only bytes the inner host reports as written are watched; a failed or empty write adds
    // nothing.
    if (file == out_ && written > 0) Watch(data, static_cast<size_t>(written));
    return written;
  }
  // The output stays open after the operation closes it: it is signed only
  // when it is to be put in place (a failed operation removes it instead).
  void Close(FileHandle file) override {
    // Before CreateTemporaryBeside, out_ is kNoFile, so a kNoFile close goes to the inner host
    // rather than being held.
    if (file == out_ && file != kNoFile) {
      closed_ = true;
      return;
    }
    inner_->Close(file);
  }
  bool FileSize(FileHandle file, uint64_t& size) override { return inner_->FileSize(file, size); }
  bool FlushWrites(FileHandle file) override { return inner_->FlushWrites(file); }
  // Every byte of the output through Write, where it is hashed.
  uint32_t MoveFileToFile(FileHandle, FileHandle, uint32_t, BodyChange, uint8_t&) override {
    return 0;
  }
  FileHandle CreateTemporaryBeside(const char* output_path, std::string& temp_path) override {
    // The handle and path are remembered: Write and Seek match on the handle, and messages use the
    // path.
    out_ = inner_->CreateTemporaryBeside(output_path, temp_path);
    output_ = output_path;
    return out_;
  }
  bool PutInPlace(const char* temp_path, const char* output_path) override {
    // Signing happens only for an output the operation closed. failed_cause_ makes LastCause
    // return 0 after a refused signing, which RunSign takes to mean the failure was already
    // reported. If signing succeeds but the inner rename fails, the inner cause shows through.
    const bool signed_output = closed_ && Finish();
    CloseOutput();
    failed_cause_ = !signed_output;
    return signed_output && inner_->PutInPlace(temp_path, output_path);
  }
  void RemoveFile(const char* path) override {
    // The held output is closed first, so the inner host removes a closed file.
    CloseOutput();
    inner_->RemoveFile(path);
  }
  CharStepper Stepper() override { return inner_->Stepper(); }
  int LastCause() const override { return failed_cause_ ? 0 : inner_->LastCause(); }
  std::string SystemErrorText(int code) const override { return inner_->SystemErrorText(code); }

 private:
  void Watch(const uint8_t* data, size_t size) {
    // length_ counts every byte, and tail_ keeps the last kTrailerSize. For example, with writes
    // of 100 then 30 bytes, the tail holds the last 64 of the first write, grows to 94, and is
    // trimmed back to the last 64.
    length_ += size;
    // The last 64 bytes: the trailer, once the output is complete.
    if (size >= kTrailerSize) {
      tail_.assign(data + size - kTrailerSize, data + size);
    } else {
      tail_.insert(tail_.end(), data, data + size);
      if (tail_.size() > kTrailerSize)
        tail_.erase(tail_.begin(), tail_.end() - static_cast<std::ptrdiff_t>(kTrailerSize));
    }
    // Once hashing has started, later bytes are hashed and summed unchanged. The checksum field
    // and directory entry are zeroed only within the kept head.
    if (hasher_) {
      hasher_->Add(data, size);
      sum_.Add(std::span(data, size));
      return;
    }
    // The headers first: until they are read the bytes wait.
    head_.insert(head_.end(), data, data + size);
    // One write may carry the head past kSigningHeadSize. All of it is hashed, then the head is
    // trimmed in StartHashing.
    if (head_.size() >= kSigningHeadSize) StartHashing();
  }

  // On failure, broken_ is set and stays set, so Finish refuses whatever is written afterwards.
  void StartHashing() {
    const std::optional<PeSecurity> pe = ReadPeSecurity(head_);
    if (!pe) {
      broken_ = "it is not a PE program";
      head_.clear();
      return;
    }
    pe_ = *pe;
    hasher_ = std::make_unique<ImageHasher>(pe_.checksum_offset, pe_.directory_offset);
    hasher_->Add(head_.data(), head_.size());
    std::vector<uint8_t> zeroed = head_;
    const uint8_t zeros[8] = {};
    // Both fields are summed as zeros: 4 bytes of checksum, and 8 bytes of directory entry (offset
    // and size). The directory entry's real bytes are added back in Finish through AddToChecksum.
    PatchField(zeroed.data(), zeroed.size(), 0, pe_.checksum_offset, zeros, 4);
    PatchField(zeroed.data(), zeroed.size(), 0, pe_.directory_offset, zeros, 8);
    sum_.Add(zeroed);
    // Only the headers are kept, later for patching and for checking the written file's facts.
    head_.resize(std::min(head_.size(), kSigningHeadSize));
  }

  bool Finish() {
    // An output too short to reach kSigningHeadSize has its headers read here, from whatever it
    // holds.
    if (broken_.empty() && !hasher_) StartHashing();
    if (!broken_.empty()) return Refuse(broken_);
    if (tail_.size() < kTrailerSize || !HasTrailerMagic(tail_.data())) return Refuse("it has no trailer");
    // Pads the end to the certificate alignment. With an alignment of 8, length 1001 gets 7 zeros
    // and the table at 1008; length 1000 gets none.
    const size_t padding = static_cast<size_t>((certificate::kAlignment - length_ % certificate::kAlignment) %
                                               certificate::kAlignment);
    const uint64_t table_offset = length_ + padding;
    // Reserves the largest table rather than the actual one, matching RunSign's bound.
    if (table_offset + kMostTableSize > UINT32_MAX) return Refuse("it is too large to sign");
    const uint8_t zeros[certificate::kAlignment] = {};
    // The padding comes before the table, so it belongs to the hashed image as well as to the
    // checksum.
    hasher_->Add(zeros, padding);
    sum_.Add(std::span(zeros, padding));
    std::string why;
    const ImageHash hash = hasher_->Finish();
    const std::vector<uint8_t> signature =
        SignImage(system_, *signer_, hash, texts_, timestamps_, why);
    if (signature.empty()) return Refuse(why);
    // The seal is built from the trailer taken from tail_, and sealed.der is what goes into the
    // table.
    const SealedSignature sealed = SealSignature(
        signature, std::span<const uint8_t, kTrailerSize>(tail_.data(), kTrailerSize));
    if (sealed.error != SealError::kNone) return Refuse(DescribeSealError(sealed.error));
    std::vector<uint8_t> table(certificate::kHeaderSize);
    SetLe32(table.data() + certificate::kLength,
            static_cast<uint32_t>(certificate::kHeaderSize + sealed.der.size()));
    SetLe16(table.data() + certificate::kRevision, certificate::kRevision2);
    SetLe16(table.data() + certificate::kType, certificate::kTypePkcsSignedData);
    table.insert(table.end(), sealed.der.begin(), sealed.der.end());
    sum_.Add(table);
    uint8_t directory[8];
    SetLe32(directory, static_cast<uint32_t>(table_offset));
    SetLe32(directory + 4, static_cast<uint32_t>(table.size()));
    uint8_t checksum[4];
    // The file length includes the table. The directory entry is added at its own file offset,
    // because sum_ counted it as zeros.
    SetLe32(checksum, AddToChecksum(sum_.Finish(), table_offset + table.size(),
                                    pe_.directory_offset, directory));

    // The end, then the two header fields in place, each flushed before the
    // next seek: a host may hold writes back.
    const FileHandle out = out_;
    // Writes go through inner_ directly, so this host's Seek does not mark the output broken. The
    // table is appended first; then the checksum and directory fields are written in place, with a
    // flush before each seek.
    if (!WriteAll(*inner_, out, zeros, padding) ||
        !WriteAll(*inner_, out, table.data(), table.size()) || !inner_->FlushWrites(out) ||
        inner_->Seek(out, pe_.checksum_offset, SeekOrigin::kStart) != int64_t{pe_.checksum_offset} ||
        !WriteAll(*inner_, out, checksum, 4) || !inner_->FlushWrites(out) ||
        inner_->Seek(out, pe_.directory_offset, SeekOrigin::kStart) != int64_t{pe_.directory_offset} ||
        !WriteAll(*inner_, out, directory, 8) || !inner_->FlushWrites(out)) {
      return Refuse("writing the signature failed: " + CauseText(inner_->LastCause(), system_));
    }

    // What was written, checked as verify would.
    const SignatureCheck check =
        CheckSignature(std::span(table).subspan(certificate::kHeaderSize), {});
    // Rebuilds the headers as they now stand on disk, plus the bytes before the table (trailer and
    // padding), and reads the signing facts from them as verify would.
    std::vector<uint8_t> head = head_;
    PatchField(head.data(), head.size(), 0, pe_.checksum_offset, checksum, 4);
    PatchField(head.data(), head.size(), 0, pe_.directory_offset, directory, 8);
    std::vector<uint8_t> before_table = tail_;
    before_table.insert(before_table.end(), padding, 0);
    const SigningFacts written = ReadSigningFacts(
        table_offset + table.size(), head, before_table,
        table.data() + table.size() - kTrailerSize,
        std::span(table).first(certificate::kHeaderSize));
    if (!check.valid) return Refuse("the result does not verify: " + check.why);
    // The signed hash must equal the one just computed, and the written file must read as sealed
    // with a signed body.
    if (check.signed_hash != hash || !written.sealed || !written.body_signed)
      return Refuse("the result does not verify");
    // Success is reported on standard error like the other messages.
    ShowError(system_, std::string("signed ") + output_ + " (certificate table " +
                           std::to_string(table.size()) + " bytes, " +
                           (timestamps_.empty() ? "" : "time-stamped, ") + "sealed)");
    return true;
  }

  void CloseOutput() {
    // Only an output the operation has closed is held open here. out_ is reset so it is not
    // matched again.
    if (!closed_) return;
    inner_->Close(out_);
    closed_ = false;
    out_ = kNoFile;
  }

  bool Refuse(const std::string& why) {
    // The prefix tells a program compiled just now from one being signed as it stands. Returns
    // false so Finish can return its result.
    ShowError(system_, output_ + (kind_ == SignedOutput::kCompiled
                                      ? " was compiled but cannot be signed: "
                                      : " cannot be signed: ") +
                           why);
    return false;
  }

  CommandSystem& system_;
  std::unique_ptr<OperationHost> inner_;
  std::unique_ptr<SignerKey> signer_;
  SignatureTexts texts_;
  std::vector<const char*> timestamps_;
  SignedOutput kind_;
  FileHandle out_ = kNoFile;
  std::string output_;
  // Bytes written so far; at Finish, the offset where the padding starts.
  uint64_t length_ = 0;
  std::vector<uint8_t> head_;  // the first bytes, kept for the headers
  std::vector<uint8_t> tail_;  // the last up to 64 bytes
  PeSecurity pe_;
  std::unique_ptr<ImageHasher> hasher_;
  res::PeChecksum sum_;  // the checksum field and directory entry as zeros
  // A non-empty reason makes Finish refuse.
  std::string broken_;
  bool closed_ = false;  // by the operation, not yet by the inner host
  bool failed_cause_ = false;
};

}  // namespace

// Null when the signer cannot be loaded, which is reported already. A missing description or URL
// becomes an empty text.
std::unique_ptr<OperationHost> MakeSigningHost(CommandSystem& system,
                                               std::unique_ptr<OperationHost> inner,
                                               const SigningOptions& options,
                                               SignedOutput kind) {
  auto signer = std::make_unique<SignerKey>();
  if (!LoadSigner(system, options, *signer)) return nullptr;
  SignatureTexts texts{options.description ? options.description : "",
                       options.url ? options.url : ""};
  return std::make_unique<SigningHost>(system, std::move(inner), std::move(signer),
                                       std::move(texts), options.timestamps, kind);
}

// Checks the program, copies the bytes to keep into a file beside it through the signing host,
// then puts it in place. Putting it in place is where the signing happens.
int RunSign(CommandSystem& system, const char* path, const SigningOptions& options) {
  std::unique_ptr<OperationHost> host =
      MakeSigningHost(system, system.MakeOperationHost({}), options, SignedOutput::kProgram);
  if (host == nullptr) return kExitFailure;

  int cause = 0;
  std::unique_ptr<InputFile> in = system.OpenInput(path, cause);
  const std::optional<SigningFacts> read =
      in != nullptr ? ReadSigningFacts(*in) : std::optional<SigningFacts>();
  if (!read) return FailFor(system, path, "cannot be read", cause);
  const SigningFacts& f = *read;
  const uint64_t size = in->Size();
  if (!f.is_pe) return Fail(system, path, text::kNotPe);
  if (f.damage != SignatureDamage::kNone) {
    return Fail(system, path, std::string("has a damaged signature: ") +
                                  DescribeSignatureDamage(f.damage) + "; compile it again");
  }
  // The bytes kept: the program up to its trailer's end, any signature dropped.
  uint64_t content_end = size;
  if (f.is_signed) {
    if (!options.replace) return Fail(system, path, text::kAlreadySigned);
    if (!f.has_front_trailer) return Fail(system, path, text::kNoFrontTrailer);
    // When replacing, the kept bytes end at the front trailer's end, dropping the padding and the
    // old table.
    content_end = f.trailer_offset + kTrailerSize;
  } else {
    uint8_t trailer[kTrailerSize] = {};
    if (size < kTrailerSize) return Fail(system, path, text::kNoTrailer);
    if (!in->ReadAt(trailer, kTrailerSize, size - kTrailerSize, cause))
      return FailFor(system, path, "cannot be read", cause);
    // The trailer's body must end exactly where the trailer starts and begin no earlier than the
    // PE headers' end. For example, a 10064-byte file whose trailer starts at 10000 passes with
    // body offset 4096 and length 5904.
    if (!HasTrailerMagic(trailer) ||
        uint64_t{TrailerBodyOffset(trailer)} + TrailerBodyLength(trailer) != size - kTrailerSize ||
        TrailerBodyOffset(trailer) < f.pe.headers_end)
      return Fail(system, path, text::kNoTrailer);
  }
  // The same bound Finish applies, checked before any copying, with room for the largest padding.
  if (content_end + certificate::kAlignment + kMostTableSize > UINT32_MAX)
    return Fail(system, path, text::kTooLarge);

  // One pass: the program copied into the output through the signing host,
  // which hashes it on its way out and signs when it is put in place.
  std::string temp;
  const FileHandle out = host->CreateTemporaryBeside(path, temp);
  if (out == kNoFile) return FailFor(system, path, "cannot be replaced", host->LastCause());
  std::vector<uint8_t> block(kCopyBlock);
  for (uint64_t at = 0; at < content_end;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, content_end - at));
    const bool read_block = in->ReadAt(block.data(), n, at, cause);
    if (!read_block || !WriteAll(*host, out, block.data(), n)) {
      // A read failure keeps the cause from ReadAt; a write failure takes it from the host.
      if (read_block) cause = host->LastCause();
      // Close only marks the output closed; RemoveFile then closes it for real and deletes it.
      host->Close(out);
      host->RemoveFile(temp.c_str());
      return FailFor(system, path, read_block ? "cannot be replaced" : "cannot be read", cause);
    }
    at += n;
  }
  // Marks the output closed, which is what lets PutInPlace sign it.
  host->Close(out);
  // Closed before the rename: Windows renames nothing over an open file.
  in.reset();
  if (!host->PutInPlace(temp.c_str(), path)) {
    cause = host->LastCause();
    host->RemoveFile(temp.c_str());
    // No cause: the signing failed, and said why.
    return cause == 0 ? kExitFailure : FailFor(system, path, "cannot be replaced", cause);
  }
  return kExitSuccess;
}

// Without --ca, `trusted` stays empty and the certificate chain is left unchecked.
int RunVerify(CommandSystem& system, const char* path, const char* ca) {
  std::string trusted;
  if (ca != nullptr && !ReadWhole(system, ca, kMostKeyFile, false, trusted)) return kExitFailure;
  int cause = 0;
  const std::unique_ptr<InputFile> in = system.OpenInput(path, cause);
  if (in == nullptr) return FailFor(system, path, "cannot be read", cause);
  SignatureCheck check;
  std::string why;
  switch (VerifyFile(*in, trusted, check, why, cause)) {
    case Verdict::kUnreadable:
      return FailFor(system, path, "cannot be read", cause);
    case Verdict::kInvalid:
      return Fail(system, path, text::kNotValid + why);
    case Verdict::kValid:
      break;
  }
  // The verdict goes to standard output. Whether the chain was checked follows from whether --ca
  // was given.
  system.Out(std::string(path) + ": signature valid, signed by " + check.signer +
             "; image hash, checksum and seal match" +
             (check.timestamped ? "; time-stamped" : "") +
             (check.chain_checked ? "; certificate chain trusted\n"
                                  : "; certificate chain not checked (no --ca)\n"));
  return kExitSuccess;
}

}  // namespace mlx::kit
