// Reading and accepting a trailer and the whole recompile operation over a
// file of arbitrary bytes and size, with one host fault at a time; the
// compile operation's "already compiled?" test over the same file. What must
// happen is worked out from the format alone and compared with what did.
//
// Input: flags, fault kind, fault parameter (2 bytes), password length, the
// password, then the file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory_host.h"
#include "operation_fixtures.h"
#include "packaging/format.h"
#include "packaging/operations.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using mlx::Message;
using mlx::PackagingSettings;
using mlx::test::Bytes;
using mlx::test::MemoryHost;
using mlx::test::PathMsg;
using mlx::test::Shown;

const char kInput[] = "C:\\w\\in.bin";
const char kScript[] = "C:\\w\\in.MXS";   // recompile output
const char kProgram[] = "C:\\w\\in.EXE";  // compile output

enum Flags : uint8_t {
  kPasswordGiven = 1 << 0,
  kMatchDigest = 1 << 1,   // the trailer's digest becomes the given password's
  kStampMagic = 1 << 2,    // the last five bytes become the magic
  kSaneVersions = 1 << 3,  // version bytes and scrambling flag 0 or 1, byte 50 zero
  kAimBody = 1 << 4,       // body offset and length near the file's size
  kOlderOutput = 1 << 5,   // a script of the output's name exists beforehand
};

enum Fault : uint8_t {
  kNoFault,
  kShortReads,   // every read yields at most `param` bytes
  kReadFails,    // read call `param` fails
  kWriteFails,   // write call `param` fails
  kDiskSpace,    // writes may add `param` bytes in all
  kCreateFails,
  kPutFails,
  kNoBuffer,
  kFaultKinds,
};

struct Expected {
  Shown shown;
  bool created = false;  // the script output exists afterwards
  Bytes output;
};

// An outcome that creates nothing.
Expected Only(Shown shown) {
  Expected e;
  e.shown = std::move(shown);
  return e;
}

size_t Chunks(size_t bytes, size_t step) { return (bytes + step - 1) / step; }

Expected ExpectRecompile(const Bytes& file, const PackagingSettings& settings, Fault fault,
                         uint32_t param) {
  if (fault == kNoBuffer) return Only(mlx::test::Text(Message::kOutOfMemory));
  const Shown not_compiled = PathMsg(Message::kNotCompiled, kInput);
  // The trailer comes in one read of 64 bytes, the first read of the operation.
  const size_t step = fault == kShortReads ? std::min<size_t>(param, mlx::kWorkBufferSize)
                                           : mlx::kWorkBufferSize;
  if (file.size() < 64 || step < 64 || (fault == kReadFails && param == 1)) {
    return Only(not_compiled);
  }
  const uint8_t* t = file.data() + file.size() - 64;
  if (std::memcmp(t + 59, "MXHDR", 5) != 0) return Only(not_compiled);
  if (t[1] > 1 || t[11] > 1 || t[14] > 1 || t[50] != 0) {
    return Only(PathMsg(Message::kVersionError, kInput));
  }
  const uint32_t offset = mlx::GetLe32(t + 2);
  const uint32_t length = mlx::GetLe32(t + 6);
  // The body and the trailer behind it must lie inside the file.
  if (uint64_t{offset} + length + 64 > file.size()) {
    return Only(PathMsg(Message::kCannotRead, kInput));
  }
  if ((t[12] & 1) != 0) {
    if ((settings.password_flags & 1) == 0) return Only(PathMsg(Message::kPasswordNeeded, kInput));
    if (std::memcmp(t + 51, settings.digest, 8) != 0) {
      return Only(PathMsg(Message::kPasswordWrong, kInput));
    }
  }
  if (fault == kCreateFails) return Only(PathMsg(Message::kCannotOpen, kScript));

  const size_t available = file.size() - offset;
  const size_t kept = length;
  // Body reads (calls 2, 3, ...): full steps, the rest, then one of 0 bytes.
  // A write follows each read that still keeps bytes.
  if (fault == kReadFails && param >= 2 && param - 1 <= Chunks(available, step) + 1) {
    return Only(PathMsg(Message::kCannotRead, kInput));
  }
  if ((fault == kWriteFails && param >= 1 && param <= Chunks(kept, step)) ||
      (fault == kDiskSpace && kept > param)) {
    return Only(PathMsg(Message::kWriteErrorBody, kScript));
  }
  if (fault == kPutFails) return Only(PathMsg(Message::kCannotOpen, kScript));

  Bytes body(file.begin() + static_cast<std::ptrdiff_t>(offset),
             file.begin() + static_cast<std::ptrdiff_t>(offset + kept));
  if (t[14] == 1) body = mlx::test::ReferenceUnscramble(std::move(body));
  return {PathMsg(Message::kRecompileDone, kScript), true, std::move(body)};
}

// Handles closed, buffer released, arrow cursor back, no temporary left, one
// message, and no read ever asked for more than the work buffer holds.
void CheckReleased(const MemoryHost& host) {
  FUZZ_CHECK(host.shown.size() == 1);
  FUZZ_CHECK(host.OpenHandles() == 0);
  FUZZ_CHECK(!host.buffer_locked);
  FUZZ_CHECK(!host.wait_cursor);
  FUZZ_CHECK(host.Temporaries().empty());
  for (const auto& read : host.reads) FUZZ_CHECK(read.size <= mlx::kWorkBufferSize);
}

void ApplyFault(MemoryHost& host, Fault fault, uint16_t param) {
  switch (fault) {
    case kShortReads: host.read_chunk = param; break;
    case kReadFails: host.fail_read_call = param; break;
    case kWriteFails: host.fail_write_call = param; break;
    case kDiskSpace: host.disk_space = param; break;
    case kCreateFails: host.fail_create = true; break;
    case kPutFails: host.fail_put_in_place = true; break;
    case kNoBuffer: host.fail_buffer = true; break;
    case kNoFault:
    case kFaultKinds: break;
  }
}

void ShapeTrailer(Bytes& file, uint8_t flags, const PackagingSettings& settings) {
  if ((flags & kStampMagic) != 0 && file.size() >= 5) {
    std::memcpy(file.data() + file.size() - 5, "MXHDR", 5);
  }
  if (file.size() < 64) return;
  uint8_t* t = file.data() + file.size() - 64;
  if ((flags & kMatchDigest) != 0) std::memcpy(t + 51, settings.digest, 8);
  if ((flags & kSaneVersions) != 0) {
    t[1] &= 1;
    t[11] &= 1;
    t[14] &= 1;
    t[50] = 0;
  }
  if ((flags & kAimBody) != 0) {
    const auto size = static_cast<uint32_t>(file.size());
    mlx::SetLe32(t + 2, mlx::GetLe32(t + 2) % (size + 1));
    mlx::SetLe32(t + 6, mlx::GetLe32(t + 6) % (size + 65));
  }
}

void CheckRecompile(const Bytes& file, uint8_t flags, const PackagingSettings& settings,
                    Fault fault, uint16_t param) {
  MemoryHost host;
  host.files[kInput] = file;
  if ((flags & kOlderOutput) != 0) host.files[kScript] = mlx::test::FromText("older");
  ApplyFault(host, fault, param);
  const auto before = host.files;

  mlx::RecompileProgram(host, host, settings, kInput, kScript);

  const Expected expected = ExpectRecompile(file, settings, fault, param);
  CheckReleased(host);
  FUZZ_CHECK(host.shown[0] == expected.shown);
  FUZZ_CHECK(host.cursor_changes == (fault == kNoBuffer ? 0 : 2));
  auto after = before;
  if (expected.created) {
    // Exactly the body length, all of it ahead of the trailer.
    const auto written = host.files.find(kScript);
    FUZZ_CHECK(written != host.files.end());
    const uint8_t* t = file.data() + file.size() - 64;
    const size_t offset = mlx::TrailerBodyOffset(t);
    FUZZ_CHECK(written->second.size() == mlx::TrailerBodyLength(t));
    FUZZ_CHECK(offset + written->second.size() + 64 <= file.size());
    after[kScript] = expected.output;
  }
  // Nothing else created, changed or removed; on a refusal or failure not
  // even an older script of the output's name.
  FUZZ_CHECK(host.files == after);
}

// Compile looks at the magic only; a short read of the last 64 bytes means
// "not compiled", and the file is then compiled like any script.
void CheckCompile(const Bytes& file, const PackagingSettings& settings, Fault fault,
                  uint16_t param) {
  MemoryHost host;
  host.files[kInput] = file;
  host.templates[5010] = mlx::test::FakeTemplate(100);
  if (fault == kShortReads) host.read_chunk = param;
  const auto before = host.files;

  mlx::CompileScript(host, host, settings, kInput, kProgram);

  CheckReleased(host);
  const bool trailer_read_whole = fault != kShortReads || param >= 64;
  auto after = before;
  if (file.size() >= 64 && trailer_read_whole &&
      std::memcmp(file.data() + file.size() - 5, "MXHDR", 5) == 0) {
    FUZZ_CHECK(host.shown[0] == PathMsg(Message::kAlreadyCompiled, kInput));
  } else {
    FUZZ_CHECK(host.shown[0] == PathMsg(Message::kCompileDone, kProgram));
    after[kProgram] = mlx::test::ReferenceProgram(host.templates[5010], file, settings);
  }
  FUZZ_CHECK(host.files == after);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mlx::fuzz::FuzzInput in(data, size);
  const uint8_t flags = in.Byte();
  const auto fault = static_cast<Fault>(in.Byte() % kFaultKinds);
  uint16_t param = in.Le16();
  if (fault == kShortReads && param == 0) param = 1;  // a read of 0 bytes is the end
  const size_t password_length = in.Byte() % (mlx::kPasswordMax + 1);
  const std::string password_bytes = in.Take(password_length);
  const std::string password =
      (flags & kPasswordGiven) != 0 ? std::string(password_bytes.c_str()) : std::string();
  const std::string rest = in.Rest();
  Bytes file(rest.begin(), rest.end());

  // Thousands of tiny reads add nothing that a few dozen do not, at great cost.
  if (fault == kShortReads && file.size() / param > 1024) return 0;

  const PackagingSettings settings = mlx::test::Settings(password);
  ShapeTrailer(file, flags, settings);

  CheckRecompile(file, flags, settings, fault, param);
  if (fault == kNoFault || fault == kShortReads) CheckCompile(file, settings, fault, param);
  return 0;
}
