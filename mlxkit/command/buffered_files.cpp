// The read-ahead input and the write-behind output of the command's hosts.
#include "mlxkit/command/buffered_files.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "mlxkit/command/message_lines.h"
#include "packaging/scramble.h"

namespace mlx::kit {

bool BufferedFiles::TakeInput(FileHandle file, uint64_t size) {
  if (input_.file != kNoFile) return false;
  if (!input_.block) input_.block.reset(new (std::nothrow) uint8_t[kReadBlock]);
  if (!input_.block) return false;
  input_.file = file;
  input_.size = size;
  input_.position = 0;
  input_.block_start = 0;
  input_.block_fill = 0;
  return true;
}

int64_t BufferedFiles::SeekInput(int64_t offset, SeekOrigin origin, int& cause) {
  const auto base = static_cast<int64_t>(origin == SeekOrigin::kStart ? 0 : input_.size);
  const int64_t at = base + offset;
  if (at < 0) {
    cause = calls_.NegativeSeekCause();
    return kFileError;
  }
  input_.position = static_cast<uint64_t>(at);
  return at;
}

// Reads up to `want` bytes at the input's position into the block and
// returns how many came: fewer when the file shrank or could not be read
// (the cause kept).
size_t BufferedFiles::ReadIntoBlock(size_t want, int& cause) {
  size_t fill = 0;
  while (fill < want) {
    const int64_t count =
        calls_.ReadAt(input_.file, input_.block.get() + fill, want - fill, input_.position + fill,
                      cause);
    if (count < 0) break;
    if (count == 0) {
      cause = kCauseShrank;
      break;
    }
    fill += static_cast<size_t>(count);
  }
  return fill;
}

// Reads the block at the input's position; false when nothing came, which
// before the size seen at opening means the file shrank or could not be read.
bool BufferedFiles::FillBlock(int& cause) {
  input_.block_fill = ReadIntoBlock(
      static_cast<size_t>(std::min<uint64_t>(kReadBlock, input_.size - input_.position)), cause);
  input_.block_start = input_.position;
  return input_.block_fill > 0;
}

int32_t BufferedFiles::ReadInput(uint8_t* buffer, uint32_t size, int& cause) {
  if (input_.position >= input_.size) return 0;
  const auto want = static_cast<size_t>(std::min<uint64_t>(size, input_.size - input_.position));
  size_t done = 0;
  while (done < want) {
    const bool in_block = input_.position >= input_.block_start &&
                          input_.position < input_.block_start + input_.block_fill;
    if (!in_block && !FillBlock(cause)) return kFileError;
    const auto offset = static_cast<size_t>(input_.position - input_.block_start);
    const size_t take = std::min(want - done, input_.block_fill - offset);
    std::memcpy(buffer + done, input_.block.get() + offset, take);
    done += take;
    input_.position += take;
  }
  return static_cast<int32_t>(done);
}

void BufferedFiles::TakeOutput(FileHandle file) {
  if (!output_.held) output_.held.reset(new (std::nothrow) uint8_t[kWriteBlock]);
  output_.file = file;
  output_.fill = 0;
  output_.closed = false;
}

void BufferedFiles::ForgetOutput() {
  output_.file = kNoFile;
  output_.fill = 0;
}

bool BufferedFiles::WriteHeld(int& cause) {
  const size_t fill = output_.fill;
  output_.fill = 0;
  return calls_.WriteAll(output_.file, output_.held.get(), fill, cause) == fill;
}

int32_t BufferedFiles::Write(FileHandle file, const uint8_t* data, uint32_t size, int& cause) {
  if (file == kNoFile || file != output_.file || !output_.held) {
    const size_t done = calls_.WriteAll(file, data, size, cause);
    return done == 0 && size != 0 ? kFileError : static_cast<int32_t>(done);
  }
  for (uint32_t done = 0; done < size;) {
    const size_t take = std::min<size_t>(size - done, kWriteBlock - output_.fill);
    std::memcpy(output_.held.get() + output_.fill, data + done, take);
    output_.fill += take;
    done += static_cast<uint32_t>(take);
    // A block that fails to go out fails the write that filled it.
    if (output_.fill == kWriteBlock && !WriteHeld(cause)) return kFileError;
  }
  return static_cast<int32_t>(size);
}

bool BufferedFiles::Flush(FileHandle file, int& cause) {
  return file == kNoFile || file != output_.file || !output_.held || WriteHeld(cause);
}

bool BufferedFiles::Close(FileHandle file, int& cause) {
  if (file != kNoFile && file == output_.file) {
    if (output_.held) WriteHeld(cause);
    output_.closed = true;
    return true;
  }
  if (IsInput(file)) input_.file = kNoFile;
  return false;
}

uint32_t BufferedFiles::MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit,
                                       BodyChange change, uint8_t& key, int& cause) {
  // Bytes still held must land first; the operations flush before they move.
  if (!IsInput(from) || to == kNoFile || to != output_.file || output_.closed ||
      output_.fill != 0) {
    return 0;
  }
  if (change == BodyChange::kNone) {
    const uint64_t left = input_.position < input_.size ? input_.size - input_.position : 0;
    const auto size = static_cast<uint32_t>(std::min<uint64_t>(limit, left));
    uint32_t copied = 0;
    if (calls_.CopyBetweenFiles(input_.file, input_.position, size, output_.file, copied)) {
      input_.position += copied;
      return copied;
    }
  }
  return MoveThroughBlock(limit, change, key, cause);
}

// Each block is read straight into the read-ahead block, changed there and
// written from there: no copy beside the change itself.
uint32_t BufferedFiles::MoveThroughBlock(uint32_t limit, BodyChange change, uint8_t& key,
                                         int& cause) {
  uint8_t* const block = input_.block.get();
  input_.block_fill = 0;  // what the block holds is no longer the file's
  uint64_t step = BytesToBoundary(calls_.PositionOf(output_.file), kReadBlock);
  if (step == 0) step = kReadBlock;
  uint32_t moved = 0;
  while (moved < limit && input_.position < input_.size) {
    const auto want = static_cast<size_t>(
        std::min<uint64_t>({limit - moved, input_.size - input_.position, step}));
    step = kReadBlock;
    const size_t fill = ReadIntoBlock(want, cause);
    if (fill == 0) break;
    uint8_t next = key;
    if (change == BodyChange::kScramble) {
      ScrambleForward(block, fill, next);
    } else if (change == BodyChange::kUnscramble) {
      ScrambleInverse(block, fill, next);
    }
    int ignored = 0;  // met again by the operation's loop, which keeps it
    const size_t written = calls_.WriteAll(output_.file, block, fill, ignored);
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

}  // namespace mlx::kit
