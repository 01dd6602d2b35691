// The recompile operation: compiled program -> script.
//
// Steps: work buffer, wait cursor, input, trailer (magic, then version bytes),
// the body inside the file, password, output name (as the caller named it),
// temporary output, body copy from the body offset (unscrambled in chunks,
// body-length bytes kept, the rest of the input read and dropped), then the
// temporary file takes the output's place. Every refusal comes before
// anything is created; the message shown is also returned.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "packaging/format.h"
#include "packaging/operations.h"
#include "packaging/output_placement.h"
#include "packaging/scramble.h"
#include "packaging/work_buffer_run.h"

namespace mlx {
namespace {

struct RecompileJob {
  PackagingHost& host;
  FileHandle input;
  uint8_t* buffer;
  const uint8_t* trailer;  // accepted
};

// Copies the body into `out` (an OutputWriter).
bool WriteScript(void* context, FileHandle out, WriteFailure& failure) {
  auto& [host, input, buffer, trailer] = *static_cast<RecompileJob*>(context);
  uint8_t key = kKeyStart;
  const int64_t body_offset = TrailerBodyOffset(trailer);
  if (host.Seek(input, body_offset, SeekOrigin::kStart) == kFileError) {
    failure = {Message::kCannotRead, true};
    return false;
  }

  const bool scrambled = TrailerIsScrambled(trailer);
  uint32_t remaining = TrailerBodyLength(trailer);
  // The body goes file to file where the host can, unscrambled on its way
  // when it must be; the loop below moves whatever that left.
  const BodyChange change = scrambled ? BodyChange::kUnscramble : BodyChange::kNone;
  remaining -= host.MoveFileToFile(input, out, remaining, change, key);
  for (;;) {
    const int32_t count = host.Read(input, buffer, kWorkBufferSize);
    if (count == 0) {
      // The size was checked before the output was created; a file that
      // shrank since then no longer holds the body.
      if (remaining != 0) {
        failure = {Message::kCannotRead, true};
        return false;
      }
      if (host.FlushWrites(out)) return true;
      failure = {Message::kWriteErrorBody, false};
      return false;
    }
    if (count < 0 || count > static_cast<int32_t>(kWorkBufferSize)) {
      failure = {Message::kCannotRead, true};
      return false;
    }
    const uint32_t kept = std::min(static_cast<uint32_t>(count), remaining);
    remaining -= kept;
    // Kept for compatibility: the copy runs to the end of the file, not of
    // the body; what is read past the body (the trailer among it) is dropped.
    if (kept == 0) continue;
    if (scrambled) ScrambleInverse(buffer, kept, key);
    if (host.Write(out, buffer, kept) != static_cast<int32_t>(kept)) {
      failure = {Message::kWriteErrorBody, false};
      return false;
    }
  }
}

// The refusals, in order; then the output. The input is open.
Outcome RecompileInput(PackagingHost& host, UserFeedback& feedback,
                       const PackagingSettings& settings, const char* input_path,
                       const char* output_path, FileHandle input, uint8_t* buffer) {
  uint8_t trailer[kTrailerSize];
  if (!ReadLast64Bytes(host, input, trailer) || !HasTrailerMagic(trailer)) {
    return ShowOutcome(feedback, Message::kNotCompiled, input_path);
  }
  if (CheckTrailer(trailer) != TrailerCheck::kAccepted) {
    return ShowOutcome(feedback, Message::kVersionError, input_path);
  }
  // A program cut short (a download that broke off, a bad copy) does not
  // hold the body its trailer records; copying what is there would give
  // back a shortened script, or one ending in the trailer's own bytes.
  uint64_t input_size = 0;
  if (!host.FileSize(input, input_size) || !TrailerBodyFits(trailer, input_size)) {
    return ShowOutcome(feedback, Message::kCannotRead, input_path);
  }
  // Kept for compatibility: the input goes back to its start before the
  // password check although the body copy seeks again, and a failing seek
  // here is a read error before the password is looked at.
  if (host.Seek(input, 0, SeekOrigin::kStart) != 0) {
    return ShowOutcome(feedback, Message::kCannotRead, input_path);
  }
  if (TrailerHasPassword(trailer)) {
    if ((settings.password_flags & kPasswordGiven) == 0) {
      return ShowOutcome(feedback, Message::kPasswordNeeded, input_path);
    }
    if (std::memcmp(trailer + trailer::kDigest, settings.digest, kDigestSize) != 0) {
      return ShowOutcome(feedback, Message::kPasswordWrong, input_path);
    }
  }
  // A script that cannot be created is reported with the opening text.
  RecompileJob job{host, input, buffer, trailer};
  return WriteOutputInPlace(host, feedback, input_path, output_path,
                            {Message::kCannotOpen, Message::kRecompileDone}, WriteScript, &job);
}

}  // namespace

Outcome RecompileProgram(PackagingHost& host, UserFeedback& feedback,
                         const PackagingSettings& settings, const char* input_path,
                         const char* output_path) {
  return RunWithWorkBuffer(host, feedback, [&](uint8_t* buffer) {
    const FileHandle input = host.OpenForReading(input_path);
    if (input == kNoFile) return ShowOutcome(feedback, Message::kCannotOpen, input_path);
    const Outcome outcome =
        RecompileInput(host, feedback, settings, input_path, output_path, input, buffer);
    host.Close(input);
    return outcome;
  });
}

}  // namespace mlx
