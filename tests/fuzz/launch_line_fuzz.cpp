// The launcher's child command line from arbitrary lengths of interpreter
// path, module path and argument tail, in the launcher's own command buffer
// or in one of any size the path fits in: never a byte past the buffer;
// exactly the concatenation BuildCommandLine documents when it fits, a refusal when it does
// not. The tail text is also cut as the launcher's own command line.
//
// Input: the three lengths and the capacity (2 bytes each), flags, then the
// bytes the strings are cycled from.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/core/child_command_line.h"
#include "tests/fuzz/argument_tail_model.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "text/argument_tail.h"

namespace {

// Lengths are below 1,024 unless the four long bits of the flags are all
// set: one run in sixteen, on a plain reading, takes every length whole (up
// to 65,535), which reaches and passes the command buffer. A long run costs
// as much as twenty short ones.
enum Flags : uint8_t {
  kLong = 15 << 0,
  kCommandBuffer = 1 << 4,  // the launcher's own buffer size
};

size_t Length(uint16_t raw, uint8_t flags) {
  return (flags & kLong) == kLong ? raw : raw & 0x3FFu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mlx::fuzz::FuzzInput in(data, size);
  const uint16_t interpreter_raw = in.Le16();
  const uint16_t module_raw = in.Le16();
  const uint16_t tail_raw = in.Le16();
  const uint16_t spare = in.Le16();
  const uint8_t flags = in.Byte();
  const std::string pool = in.Rest();

  using mlx::fuzz::Cycled;
  const std::string interpreter = Cycled(pool, Length(interpreter_raw, flags), 'i');
  const std::string module = Cycled(pool.substr(pool.size() / 3), Length(module_raw, flags), 'm');
  const std::string tail = Cycled(pool.substr(pool.size() / 2), Length(tail_raw, flags), 't');

  const size_t capacity = (flags & kCommandBuffer) != 0
                              ? mlx::launcher::kCommandBufferSize
                              : interpreter.size() + 1 + Length(spare, flags);
  if (interpreter.size() >= capacity) return 0;  // the path is in the buffer to begin with

  const bool quoted = interpreter.find(' ') != std::string::npos;
  std::string expected = quoted ? "\"" + interpreter + "\"" : interpreter;
  expected += " " + module;
  if (!tail.empty()) expected += " " + tail;

  // Exactly `capacity` bytes: a write past them is caught.
  std::vector<char> buffer(capacity);
  std::memcpy(buffer.data(), interpreter.c_str(), interpreter.size() + 1);
  const bool fits =
      mlx::launcher::BuildCommandLine(buffer.data(), capacity, module.c_str(), tail.c_str());
  const size_t length = strnlen(buffer.data(), capacity);
  FUZZ_CHECK(length < capacity);
  const std::string line(buffer.data(), length);
  FUZZ_CHECK(fits == (expected.size() < capacity));
  if (fits) {
    FUZZ_CHECK(line == expected);
  } else {
    // Refused: what is there is the path as it was or a start of the line.
    FUZZ_CHECK(line == interpreter || expected.compare(0, line.size(), line) == 0);
  }

  const char* cut = mlx::FindArgumentTail(tail.c_str());
  FUZZ_CHECK(static_cast<size_t>(cut - tail.c_str()) == mlx::fuzz::ModelArgumentTailStart(tail));
  return 0;
}
