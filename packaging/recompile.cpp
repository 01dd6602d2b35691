// The recompile operation: compiled program -> script.
//
// Steps: work buffer, wait cursor, input, trailer (magic, then version bytes),
// password, output name, temporary output, body copy from the body offset
// (unscrambled in chunks, at most body-length bytes kept, the rest of the
// input read and dropped), then the temporary file takes the output's place.
// Every refusal comes before anything is created.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "packaging/format.h"
#include "packaging/operations.h"
#include "packaging/scramble.h"

namespace mlx {
namespace {

// Copies the body into `out`. Returns false with the failing message and
// whether it names the input.
bool WriteScript(PackagingHost& host, FileHandle input, FileHandle out, uint8_t* buffer,
                 const uint8_t* trailer, Message& failure, bool& names_input) {
  uint8_t key = kKeyStart;
  // _llseek takes a signed offset: a body offset from 2 GiB on cannot be
  // reached and fails like any other seek.
  const auto body_offset = static_cast<int32_t>(TrailerBodyOffset(trailer));
  if (host.Seek(input, body_offset, SeekOrigin::kStart) == kFileError) {
    failure = Message::kCannotRead;
    names_input = true;
    return false;
  }

  const bool scrambled = TrailerIsScrambled(trailer);
  uint32_t remaining = TrailerBodyLength(trailer);
  for (;;) {
    const int32_t count = host.Read(input, buffer, kWorkBufferSize);
    if (count == 0) return true;
    if (count < 0 || count > static_cast<int32_t>(kWorkBufferSize)) {
      failure = Message::kCannotRead;
      names_input = true;
      return false;
    }
    const uint32_t kept = std::min(static_cast<uint32_t>(count), remaining);
    remaining -= kept;
    if (kept == 0) continue;  // past the body: read and dropped
    if (scrambled) ScrambleInverse(buffer, kept, key);
    if (host.Write(out, buffer, kept) != static_cast<int32_t>(kept)) {
      failure = Message::kWriteError2;
      names_input = false;
      return false;
    }
  }
}

// From the output name to the output in place; the trailer has been accepted.
void WriteOutput(PackagingHost& host, const char* input_path, FileHandle input, uint8_t* buffer,
                 const uint8_t* trailer) {
  char output_path[kPathStore];
  if (!DeriveOutputName(input_path, Direction::kRecompile, output_path, host.Stepper())) {
    host.ShowPathMessage(Message::kCannotCreate, input_path);
    return;
  }
  // A script that cannot be created is reported with the opening text.
  char temp_path[kPathStore];
  const FileHandle out = host.CreateTemporaryBeside(output_path, temp_path);
  if (out == kNoFile) {
    host.ShowPathMessage(Message::kCannotOpen, output_path);
    return;
  }

  Message failure = Message::kWriteError2;
  bool names_input = false;
  if (!WriteScript(host, input, out, buffer, trailer, failure, names_input)) {
    host.ShowPathMessage(failure, names_input ? input_path : output_path);
    host.Close(out);
    host.RemoveFile(temp_path);
    return;
  }
  host.Close(out);
  if (!host.PutInPlace(temp_path, output_path)) {
    host.ShowPathMessage(Message::kCannotOpen, output_path);
    host.RemoveFile(temp_path);
    return;
  }
  host.ShowPathMessage(Message::kRecompileDone, output_path);
}

// The refusals, in order; then the output. The input is open.
void RecompileInput(PackagingHost& host, const PackagingSettings& settings,
                    const char* input_path, FileHandle input, uint8_t* buffer) {
  uint8_t trailer[kTrailerSize];
  if (!ReadLast64Bytes(host, input, trailer) || !HasTrailerMagic(trailer)) {
    host.ShowPathMessage(Message::kNotCompiled, input_path);
    return;
  }
  if (CheckTrailer(trailer) != TrailerCheck::kAccepted) {
    host.ShowPathMessage(Message::kVersionError, input_path);
    return;
  }
  if (host.Seek(input, 0, SeekOrigin::kStart) != 0) {
    host.ShowPathMessage(Message::kCannotRead, input_path);
    return;
  }
  if (TrailerHasPassword(trailer)) {
    if ((settings.password_flags & kPasswordGiven) == 0) {
      host.ShowPathMessage(Message::kPasswordNeeded, input_path);
      return;
    }
    if (std::memcmp(trailer + trailer::kDigest, settings.digest, kDigestSize) != 0) {
      host.ShowPathMessage(Message::kPasswordWrong, input_path);
      return;
    }
  }
  WriteOutput(host, input_path, input, buffer, trailer);
}

}  // namespace

void RecompileProgram(PackagingHost& host, const PackagingSettings& settings,
                      const char* input_path) {
  uint8_t* buffer = host.LockWorkBuffer(kWorkBufferSize);
  if (buffer == nullptr) {
    host.ShowMessage(Message::kOutOfMemory);
    return;
  }
  host.SetWaitCursor();
  const FileHandle input = host.OpenForReading(input_path);
  if (input == kNoFile) {
    host.ShowPathMessage(Message::kCannotOpen, input_path);
  } else {
    RecompileInput(host, settings, input_path, input, buffer);
    host.Close(input);
  }
  host.FreeWorkBuffer();
  host.SetArrowCursor();
}

}  // namespace mlx
