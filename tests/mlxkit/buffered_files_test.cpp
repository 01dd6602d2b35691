// BufferedFiles over raw calls in memory: a body moved through the
// read-ahead block with the faults no host test can give the Windows host
// (a write cut short in the middle of a block, an input that shrinks), and
// the write sizes that keep every write after the first on a block boundary.
#include "mlxkit/command/buffered_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "mlxkit/command/message_lines.h"
#include "packaging/scramble.h"

namespace mlx::kit {
namespace {

constexpr FileHandle kInput = 3;
constexpr FileHandle kOutput = 4;
constexpr int kDiskFull = 28;  // the cause the raw calls give a write cut short
constexpr size_t kAll = std::numeric_limits<size_t>::max();

// The input and the output as strings; the output is written at its end.
class MemoryCalls : public RawFileCalls {
 public:
  std::string input;
  size_t readable = kAll;         // the input ends here once it is read (it shrank)
  std::string output;
  size_t write_allowance = kAll;  // bytes the output takes before it is full
  std::vector<size_t> writes;     // the size of each write call on the output

  int64_t ReadAt(FileHandle file, uint8_t* to, size_t size, uint64_t offset, int& cause) override {
    if (file != kInput) {
      cause = 9;
      return -1;
    }
    const size_t end = std::min(input.size(), readable);
    if (offset >= end) return 0;
    const size_t count = std::min<size_t>(size, end - offset);
    std::copy_n(input.data() + offset, count, to);
    return static_cast<int64_t>(count);
  }
  size_t WriteAll(FileHandle file, const uint8_t* data, size_t size, int& cause) override {
    EXPECT_EQ(file, kOutput);
    writes.push_back(size);
    const size_t taken = std::min(size, write_allowance);
    write_allowance -= taken;
    output.append(reinterpret_cast<const char*>(data), taken);
    if (taken < size) cause = kDiskFull;
    return taken;
  }
  uint64_t PositionOf(FileHandle file) override { return file == kOutput ? output.size() : 0; }
  int NegativeSeekCause() const override { return 22; }
};

std::string Sample(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string Changed(std::string bytes, BodyChange change, uint8_t key) {
  auto* data = reinterpret_cast<uint8_t*>(bytes.data());
  if (change == BodyChange::kScramble) ScrambleForward(data, bytes.size(), key);
  if (change == BodyChange::kUnscramble) ScrambleInverse(data, bytes.size(), key);
  return bytes;
}

struct MoveRow {
  const char* what;
  size_t written_before;  // bytes of the output before the body (the template)
  size_t input_size;
  uint32_t limit;
  BodyChange change;
  size_t write_allowance;  // of the body's bytes
  size_t readable;
  std::vector<size_t> writes;  // the body's write calls
  uint32_t moved;
  int cause;  // kept from the move, 0 for none
};

// Each row reads the start of the input, goes back and moves the body in one
// call from key 110, then checks the bytes written, the count, the key after
// the last byte moved, the cause kept, and that the operation's own loop
// reads on from the right byte (the file's, not the block's changed ones).
TEST(BufferedFiles, MovesABodyThroughTheReadAheadBlock) {
  constexpr size_t B = BufferedFiles::kReadBlock;
  constexpr size_t kTemplate = 8192;
  const auto n = [](size_t size) { return static_cast<uint32_t>(size); };
  const MoveRow rows[] = {
      {"scrambled behind a template: the first write ends on a block boundary", kTemplate,
       2 * B + 100, UINT32_MAX, BodyChange::kScramble, kAll, kAll,
       {B - kTemplate, B, kTemplate + 100}, n(2 * B + 100), 0},
      {"unscrambled from the start of the output", 0, B + 1, UINT32_MAX, BodyChange::kUnscramble,
       kAll, kAll, {B, 1}, n(B + 1), 0},
      {"unchanged where the system has no copy of its own", kTemplate, B + 5, UINT32_MAX,
       BodyChange::kNone, kAll, kAll, {B - kTemplate, kTemplate + 5}, n(B + 5), 0},
      {"up to the limit only", kTemplate, 3 * B, n(B + 10), BodyChange::kScramble, kAll, kAll,
       {B - kTemplate, kTemplate + 10}, n(B + 10), 0},
      {"a write cut short in the middle of the second block", kTemplate, 2 * B + 100, UINT32_MAX,
       BodyChange::kScramble, B - kTemplate + 5001, kAll, {B - kTemplate, B},
       n(B - kTemplate + 5001), 0},
      {"a write that takes nothing at once", 0, B, UINT32_MAX, BodyChange::kScramble, 0, kAll,
       {B}, 0, 0},
      {"an input that shrank in the second block", kTemplate, 2 * B + 100, UINT32_MAX,
       BodyChange::kScramble, kAll, B + 300, {B - kTemplate, kTemplate + 300}, n(B + 300),
       kCauseShrank},
  };
  for (const MoveRow& row : rows) {
    SCOPED_TRACE(row.what);
    MemoryCalls calls;
    calls.input = Sample(row.input_size);
    calls.readable = row.readable;
    calls.output.assign(row.written_before, 'T');
    BufferedFiles files(calls);
    ASSERT_TRUE(files.TakeInput(kInput, row.input_size));
    files.TakeOutput(kOutput);
    calls.write_allowance = row.write_allowance;
    int cause = 0;
    // Looked at first, as an operation does: the block holds the file's bytes.
    uint8_t head[16] = {};
    ASSERT_EQ(files.ReadInput(head, sizeof head, cause), 16);
    ASSERT_EQ(files.SeekInput(0, SeekOrigin::kStart, cause), 0);
    const uint8_t start = kKeyStart;
    uint8_t key = start;

    const uint32_t moved = files.MoveFileToFile(kInput, kOutput, row.limit, row.change, key, cause);

    EXPECT_EQ(moved, row.moved);
    EXPECT_EQ(calls.writes, row.writes);
    EXPECT_EQ(cause, row.cause);
    EXPECT_TRUE(calls.output.substr(row.written_before) ==
                Changed(calls.input.substr(0, moved), row.change, start))
        << "the body written is the changed input";
    if (row.change != BodyChange::kNone) {
      EXPECT_EQ(int{key}, int{KeyAfter(start, moved)}) << "the key after the last byte moved";
    }
    // The block held changed bytes: what is read next is the file's.
    if (moved < std::min(row.input_size, row.readable)) {
      uint8_t next[16] = {};
      const auto want =
          static_cast<uint32_t>(std::min<size_t>(sizeof next, row.input_size - moved));
      ASSERT_EQ(files.ReadInput(next, want, cause), static_cast<int32_t>(want));
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(next), want) ==
                  calls.input.substr(moved, want))
          << "the input reads on at byte " << moved;
    }
  }
}

}  // namespace
}  // namespace mlx::kit
