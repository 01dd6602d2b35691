// Bounds-checked little-endian fields of a byte buffer, by offset. A read
// outside the buffer gives 0 and marks the reader failed; callers check
// failed() once a group of fields is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "packaging/little_endian.h"

namespace mlx::res {

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // [at, at + size) lies inside the buffer (no overflow).
  bool Fits(size_t at, size_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  uint8_t U8(size_t at) { return Fits(at, 1) ? bytes_[at] : Fail<uint8_t>(); }
  uint16_t Le16(size_t at) {
    return Fits(at, 2) ? GetLe16(bytes_.data() + at) : Fail<uint16_t>();
  }
  uint32_t Le32(size_t at) {
    return Fits(at, 4) ? GetLe32(bytes_.data() + at) : Fail<uint32_t>();
  }
  uint32_t Be32(size_t at) {
    if (!Fits(at, 4)) return Fail<uint32_t>();
    return static_cast<uint32_t>(bytes_[at]) << 24 | static_cast<uint32_t>(bytes_[at + 1]) << 16 |
           static_cast<uint32_t>(bytes_[at + 2]) << 8 | static_cast<uint32_t>(bytes_[at + 3]);
  }
  // `size` bytes at `at`; empty (and failed) when they are not all there.
  std::span<const uint8_t> Bytes(size_t at, size_t size) {
    if (!Fits(at, size)) return Fail<std::span<const uint8_t>>();
    return bytes_.subspan(at, size);
  }

  size_t size() const { return bytes_.size(); }
  bool failed() const { return failed_; }

 private:
  template <typename T>
  T Fail() {
    failed_ = true;
    return T{};
  }

  std::span<const uint8_t> bytes_;
  bool failed_ = false;
};

// Writes fields into a buffer of fixed size; a write outside it changes
// nothing and marks the writer failed.
class ByteWriter {
 public:
  explicit ByteWriter(std::span<uint8_t> bytes) : bytes_(bytes) {}

  void Le16(size_t at, uint16_t value) {
    if (!Fits(at, 2)) return Fail();
    SetLe16(bytes_.data() + at, value);
  }
  void Le32(size_t at, uint32_t value) {
    if (!Fits(at, 4)) return Fail();
    SetLe32(bytes_.data() + at, value);
  }
  void Copy(size_t at, std::span<const uint8_t> from) {
    if (!Fits(at, from.size())) return Fail();
    for (size_t i = 0; i < from.size(); ++i) bytes_[at + i] = from[i];
  }

  bool failed() const { return failed_; }

 private:
  bool Fits(size_t at, size_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  void Fail() { failed_ = true; }

  std::span<uint8_t> bytes_;
  bool failed_ = false;
};

// Appends little-endian fields to a growing buffer.
inline void AppendLe16(std::vector<uint8_t>& out, uint16_t value) {
  out.resize(out.size() + 2);
  SetLe16(out.data() + out.size() - 2, value);
}
inline void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  SetLe32(out.data() + out.size() - 4, value);
}
// Zero bytes up to the next multiple of `alignment` (a power of two).
inline void PadTo(std::vector<uint8_t>& out, size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}
inline size_t AlignUp(size_t value, size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace mlx::res
