// Taking control values and strings off the front of a fuzz input; a short
// input reads as zeros, so every input means something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mlx::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  uint8_t Byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  uint16_t Le16() {
    const uint8_t low = Byte();
    return static_cast<uint16_t>(low | Byte() << 8);
  }
  // Up to `count` bytes, fewer when the input ends first.
  std::string Take(size_t count) {
    if (count > size_) count = size_;
    std::string taken(reinterpret_cast<const char*>(data_), count);
    data_ += count;
    size_ -= count;
    return taken;
  }
  std::string Rest() { return Take(size_); }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Pieces of `text` separated by zero bytes: the first piece, then the others.
//   "a\0b\0\0c" -> "a", {"b", "", "c"}
inline std::string SplitAtZeros(const std::string& text, std::vector<std::string>& others) {
  size_t end = text.find('\0');
  const std::string first = text.substr(0, end);
  while (end != std::string::npos) {
    const size_t start = end + 1;
    end = text.find('\0', start);
    others.push_back(text.substr(start, end == std::string::npos ? end : end - start));
  }
  return first;
}

// A string of exactly `length` bytes cycled from `pool`, zero bytes replaced
// by `filler` (so that it stays one C string unless `filler` is zero).
inline std::string Cycled(std::string pool, size_t length, char filler) {
  if (pool.empty()) return std::string(length, filler);
  for (char& c : pool) {
    if (c == '\0') c = filler;
  }
  std::string out;
  out.reserve(length + pool.size());
  while (out.size() < length) out += pool;
  out.resize(length);
  return out;
}

}  // namespace mlx::fuzz
