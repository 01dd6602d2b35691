// The input read ahead and the output written behind, as both hosts of the
// command keep them: the same blocks, the same order of calls and the same
// causes on every system, over the few raw file calls a host gives.
//
// The operations ask for 16 KiB at a time, and a system call per 16 KiB
// costs more than the bytes it moves: so the input is read in blocks of
// kReadBlock at its own position (the file's size at opening is its size for
// Seek and Read; a file that shrinks while it is read fails the read), and
// the output's bytes are held back until kWriteBlock of them can go out in
// one call. Held-back bytes also go out whenever the operation flushes at
// the end of a part, so that each failure still meets its part's message.
// A body moves from the input to the output through the read-ahead block,
// changed where it was read; an unchanged one may go file to file inside
// the system first, where the host has such a copy.
//
// One input and one output are followed at a time; any other file goes
// straight through the host's own calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "packaging/host.h"

namespace mlx::kit {

// The calls a host makes on its system's files for BufferedFiles. A failing
// call sets `cause` (mlxkit/command/message_lines.h: errno on POSIX,
// GetLastError on Windows); an interrupted call is the host's to repeat.
class RawFileCalls {
 public:
  // Reads up to `size` bytes of `file` at `offset` into `to`, leaving the
  // file's position alone: the count, 0 at the end of the file, -1 on an
  // error.
  virtual int64_t ReadAt(FileHandle file, uint8_t* to, size_t size, uint64_t offset,
                         int& cause) = 0;
  // Writes all of `size` bytes at `file`'s position, or as many as went
  // before an error (then fewer; kCauseWroteNothing when the system took
  // none without an error).
  virtual size_t WriteAll(FileHandle file, const uint8_t* data, size_t size, int& cause) = 0;
  // The position of `file`; 0 when it cannot be had.
  virtual uint64_t PositionOf(FileHandle file) = 0;
  // The cause the system's own seek gives to a position before the start.
  virtual int NegativeSeekCause() const = 0;

  // Copies up to `size` bytes of `from` at `offset` to `to`'s position
  // inside the system, the count in `copied`: it may stop early (the
  // operation's own loop then moves the rest and meets any error there).
  // False where the system has no such copy, which is the default: the
  // bytes then go through the read-ahead block.
  virtual bool CopyBetweenFiles(FileHandle from, uint64_t offset, uint32_t size, FileHandle to,
                                uint32_t& copied) {
    static_cast<void>(from);
    static_cast<void>(offset);
    static_cast<void>(size);
    static_cast<void>(to);
    copied = 0;
    return false;
  }

 protected:
  ~RawFileCalls() = default;
};

// The bytes from `position` to the next multiple of `boundary`; 0 on one.
constexpr uint64_t BytesToBoundary(uint64_t position, uint64_t boundary) {
  return position % boundary == 0 ? 0 : boundary - position % boundary;
}

class BufferedFiles {
 public:
  // Input bytes read ahead by one call.
  static constexpr size_t kReadBlock = 128 * 1024;
  // Output bytes held back before one call.
  static constexpr size_t kWriteBlock = 128 * 1024;

  explicit BufferedFiles(RawFileCalls& calls) : calls_(calls) {}
  BufferedFiles(const BufferedFiles&) = delete;
  BufferedFiles& operator=(const BufferedFiles&) = delete;

  // Reads `file`, of `size` bytes at opening, ahead from now on, unless an
  // input is followed already or its block cannot be had (then it goes
  // straight through the host). True when it is followed.
  bool TakeInput(FileHandle file, uint64_t size);
  bool IsInput(FileHandle file) const { return input_.file != kNoFile && file == input_.file; }
  // The input followed, or kNoFile.
  FileHandle Input() const { return input_.file; }
  // The input's calls, as the system's would answer them at the input's
  // own position: a seek before the start fails; past the end, reads give 0.
  int64_t SeekInput(int64_t offset, SeekOrigin origin, int& cause);
  uint64_t InputSize() const { return input_.size; }
  int32_t ReadInput(uint8_t* buffer, uint32_t size, int& cause);

  // Holds writes to `file` back from now on (unless its block cannot be
  // had: they go out at once then).
  void TakeOutput(FileHandle file);
  // The output followed, or kNoFile.
  FileHandle Output() const { return output_.file; }
  // Stops following the output, which the host has closed; what it held
  // is dropped.
  void ForgetOutput();

  // Held back for the output; straight out to any other file: kFileError
  // when nothing went (or the block this filled failed to go out).
  int32_t Write(FileHandle file, const uint8_t* data, uint32_t size, int& cause);
  // Writes out what is held for `file`; true when nothing is held.
  bool Flush(FileHandle file, int& cause);
  // The operation closes `file`. The output's held bytes go out and it
  // takes no more moves, but stays open (true): the host closes it when it
  // is put in place or removed. The input is no longer followed; false for
  // it and any other file, which the host closes.
  bool Close(FileHandle file, int& cause);

  // PackagingHost::MoveFileToFile from the input at its position to the
  // output, once nothing is held for it: unchanged bytes by the host's copy
  // where it has one, else through the read-ahead block, changed there and
  // written from there, the first block ending the output on a block
  // boundary so that every later write starts on one. A short read (the
  // file shrank) moves what came and stops; a short write moves what was
  // written, the key set after it, and stops. Its failure is met again by
  // the operation's loop, which keeps the cause; a failed read's is kept.
  uint32_t MoveFileToFile(FileHandle from, FileHandle to, uint32_t limit, BodyChange change,
                          uint8_t& key, int& cause);

 private:
  struct ReadAhead {
    FileHandle file = kNoFile;
    uint64_t size = 0;  // when it was opened
    uint64_t position = 0;
    std::unique_ptr<uint8_t[]> block;
    uint64_t block_start = 0;
    size_t block_fill = 0;
  };
  struct WriteBehind {
    FileHandle file = kNoFile;
    std::unique_ptr<uint8_t[]> held;
    size_t fill = 0;
    bool closed = false;  // by the operation; the host keeps it open
  };

  size_t ReadIntoBlock(size_t want, int& cause);
  bool FillBlock(int& cause);
  bool WriteHeld(int& cause);
  uint32_t MoveThroughBlock(uint32_t limit, BodyChange change, uint8_t& key, int& cause);

  RawFileCalls& calls_;
  ReadAhead input_;
  WriteBehind output_;
};

}  // namespace mlx::kit
