// Bounds-checked reading of NE executables and 16-bit version blocks.
#include "ne_reader.h"

#include <utility>

namespace ne {

// Little-endian word with the low byte first, so bytes 0x34 0x12 give 0x1234; the caller must have
// made sure two bytes are readable.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Two little-endian words, low word first, so four bytes must be readable.
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(Le16(p)) | static_cast<uint32_t>(Le16(p + 2)) << 16;
}

// This has no bounds check of its own. ReadImage first checks that header::kSize bytes from `ne`
// lie in the file, and each field constant plus two ends within that size.
uint16_t Image::Header16(size_t field) const { return Le16(bytes.data() + ne + field); }

// Scans in table order, so with a duplicate type and id the first entry wins. The pointer refers
// into `resources` and lasts only while that vector is unchanged.
const Resource* Image::FindResource(uint16_t type, uint16_t id) const {
  for (const Resource& r : resources) {
    if (r.type == type && r.id == id) return &r;
  }
  return nullptr;
}

// Uses the same first-match scan as FindResource, by exact key, over direct children only.
const VersionNode* VersionNode::Child(const std::string& name) const {
  for (const VersionNode& c : children) {
    if (c.key == name) return &c;
  }
  return nullptr;
}

namespace {

// Tests `at + length <= size` without forming the sum, so a huge `length` cannot wrap. With size
// 10, at 8 and length 3, the test is 3 <= 2, which fails.
bool Fits(size_t size, size_t at, size_t length) { return at <= size && length <= size - at; }

// Length-prefixed names, each followed by an ordinal word, up to a zero
// length byte that lies before `end`.
bool ReadNames(const std::vector<uint8_t>& b, size_t at, size_t end, std::vector<Name>& names) {
  // Checking `end` against the vector once makes every read bounded by `end` a read inside the
  // file.
  if (end > b.size()) return false;
  while (at < end) {
    const size_t length = b[at];
    if (length == 0) return true;
    // An entry is a length byte, `length` text bytes and a two-byte ordinal. With length 5 at
    // offset 100, the text is 101..105, the ordinal 106..107 and the next entry 108.
    if (!Fits(end, at + 1, length + 2)) return false;
    Name name;
    name.text.assign(reinterpret_cast<const char*>(&b[at + 1]), length);
    name.ordinal = Le16(&b[at + 1 + length]);
    names.push_back(std::move(name));
    at += 1 + length + 2;
  }
  // Reaching `end` without a zero length byte counts as a table that runs out.
  return false;
}

bool ReadSegments(Image& image, std::string& error) {
  const std::vector<uint8_t>& b = image.bytes;
  const size_t count = image.Header16(header::kSegmentCount);
  const size_t table = image.Table(header::kSegmentTable);
  const unsigned shift = image.Header16(header::kAlignShift);
  // A shift above 16 is refused. The count is at most 0xFFFF, so `count * 8` cannot overflow.
  if (shift > 16 || !Fits(b.size(), table, count * 8)) {
    error = "segment table outside the file";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = &b[table + i * 8];
    Segment s;
    // Offsets are in units of 1 << shift bytes, so word 0x0012 with shift 9 gives 0x2400.
    s.file_offset = static_cast<size_t>(Le16(e)) << shift;
    // A zero length word, like a zero minimum allocation word below, stands for 0x10000 bytes.
    s.file_length = Le16(e + 2) != 0 ? Le16(e + 2) : 0x10000;
    s.flags = Le16(e + 4);
    s.min_alloc = Le16(e + 6) != 0 ? Le16(e + 6) : 0x10000;
    // A zero offset word means no data in the file. This overrides the 0x10000 set above, so the
    // bounds check passes with length 0.
    if (Le16(e) == 0) s.file_length = 0;
    if (!Fits(b.size(), s.file_offset, s.file_length)) {
      error = "segment " + std::to_string(i + 1) + " outside the file";
      return false;
    }
    if (s.flags & kSegmentRelocations) {
      // Relocation data sits right after the segment's bytes: a count word, then eight-byte
      // records. Both are checked before the loop reads them.
      const size_t at = s.file_offset + s.file_length;
      if (!Fits(b.size(), at, 2) || !Fits(b.size(), at + 2, size_t{Le16(&b[at])} * 8)) {
        error = "relocations of segment " + std::to_string(i + 1) + " outside the file";
        return false;
      }
      for (size_t r = 0; r < Le16(&b[at]); ++r) {
        const uint8_t* p = &b[at + 2 + r * 8];
        s.relocations.push_back({p[0], p[1], Le16(p + 2), Le16(p + 4), Le16(p + 6)});
      }
    }
    image.segments.push_back(std::move(s));
  }
  return true;
}

bool ReadResources(Image& image, std::string& error) {
  const std::vector<uint8_t>& b = image.bytes;
  size_t at = image.Table(header::kResourceTable);
  // The resource table is taken to end where the resident names table begins, and `end` bounds
  // every read in it.
  const size_t end = image.Table(header::kResidentNames);
  if (at == end) return true;  // no resources
  if (at > end || !Fits(end, at, 2) || end > b.size()) {
    error = "resource table out of place";
    return false;
  }
  // The table opens with its alignment shift word, followed by type blocks up to a zero type word.
  const unsigned shift = Le16(&b[at]);
  at += 2;
  while (true) {
    if (shift > 16 || !Fits(end, at, 2)) {
      error = "resource table runs out";
      return false;
    }
    const uint16_t type = Le16(&b[at]);
    if (type == 0) return true;
    // A type block header is eight bytes: type, entry count and four bytes that are skipped.
    if (!Fits(end, at, 8)) {
      error = "resource type entry runs out";
      return false;
    }
    const size_t count = Le16(&b[at + 2]);
    at += 8;
    if (!Fits(end, at, count * 12)) {
      error = "resource entries run out";
      return false;
    }
    // Each entry is twelve bytes: offset, length, flags and id, then four bytes that are not read.
    for (size_t i = 0; i < count; ++i, at += 12) {
      const uint16_t id = Le16(&b[at + 6]);
      // Only numeric types and ids, which have bit 0x8000 set, are read. A name in either one
      // fails the whole read.
      if (!(type & 0x8000) || !(id & 0x8000)) {
        error = "named resources are not read";
        return false;
      }
      Resource r;
      r.type = type & 0x7FFF;
      r.id = id & 0x7FFF;
      r.flags = Le16(&b[at + 4]);
      // Offset and length are both in alignment units, so offset word 0x0040 with shift 4 is byte
      // 0x400.
      r.file_offset = static_cast<size_t>(Le16(&b[at])) << shift;
      r.length = static_cast<size_t>(Le16(&b[at + 2])) << shift;
      if (!Fits(b.size(), r.file_offset, r.length)) {
        error = "resource " + std::to_string(r.id) + " outside the file";
        return false;
      }
      image.resources.push_back(r);
    }
  }
}

bool ReadModules(Image& image, std::string& error) {
  const std::vector<uint8_t>& b = image.bytes;
  const size_t count = image.Header16(header::kModuleCount);
  const size_t refs = image.Table(header::kModuleReferences);
  const size_t names = image.Table(header::kImportedNames);
  const size_t names_end = image.Table(header::kEntryTable);
  // The reference words must end by the start of the imported names. That table, which runs up to
  // the entry table, must lie in the file with a non-negative size.
  if (!Fits(names, refs, count * 2) || names_end > b.size() || names > names_end) {
    error = "module references out of place";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    const size_t at = names + Le16(&b[refs + i * 2]);
    // `at < names_end` makes the length byte readable, and its text must also end by `names_end`.
    if (at >= names_end || !Fits(names_end, at + 1, b[at])) {
      error = "imported name outside its table";
      return false;
    }
    image.modules.emplace_back(reinterpret_cast<const char*>(&b[at + 1]), b[at]);
  }
  return true;
}

// Rounds up to a multiple of four: 5 and 8 both give 8.
constexpr size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// One block at `at` (relative to `data`), ending at most at `end`.
bool ReadVersionNode(const uint8_t* data, size_t at, size_t end, VersionNode& node,
                     std::string& error) {
  // A block is a length word, a value length word, a NUL-ended key, padding, the value, padding,
  // then child blocks up to the length. Padding is counted from `data`.
  if (!Fits(end, at, 4)) {
    error = "version block header runs out";
    return false;
  }
  const size_t length = Le16(data + at);
  const size_t value_length = Le16(data + at + 2);
  // A length under four could not hold the header, and a child's length must fit inside its
  // parent's end.
  if (length < 4 || !Fits(end, at, length)) {
    error = "version block length out of range";
    return false;
  }
  const size_t block_end = at + length;
  size_t p = at + 4;
  while (p < block_end && data[p] != 0) node.key.push_back(static_cast<char>(data[p++]));
  if (p >= block_end) {
    error = "version key without terminator";
    return false;
  }
  // Skips the NUL and pads. For key "Ab" at offset 0, the NUL is at 6, so the value starts at
  // Align4(7) = 8.
  p = Align4(p + 1);
  if (!Fits(block_end, p, value_length)) {
    error = "version value runs out: " + node.key;
    return false;
  }
  node.value.assign(data + p, data + p + value_length);
  p = Align4(p + value_length);
  while (p < block_end) {
    VersionNode child;
    if (!ReadVersionNode(data, p, block_end, child, error)) return false;
    // The recursive call checked the child's length to be at least four, so `p` advances. Padding
    // past `block_end` just ends the loop.
    p = Align4(p + Le16(data + p));
    node.children.push_back(std::move(child));
  }
  return true;
}

}  // namespace

std::optional<Image> ReadImage(std::vector<uint8_t> bytes, std::string& error) {
  Image image;
  image.bytes = std::move(bytes);
  const std::vector<uint8_t>& b = image.bytes;
  // 0x40 bytes cover the MZ header, so the 32-bit NE offset at 0x3C is readable.
  if (b.size() < 0x40 || b[0] != 'M' || b[1] != 'Z') {
    error = "no MZ header";
    return std::nullopt;
  }
  image.ne = Le32(&b[0x3C]);
  if (!Fits(b.size(), image.ne, header::kSize) || b[image.ne] != 'N' || b[image.ne + 1] != 'E') {
    error = "no NE header";
    return std::nullopt;
  }
  // Runs in this order and stops at the first failure. Each reader sets its own error text.
  if (!ReadSegments(image, error) || !ReadResources(image, error) ||
      !ReadModules(image, error)) {
    return std::nullopt;
  }
  if (!ReadNames(b, image.Table(header::kResidentNames), image.Table(header::kModuleReferences),
                 image.resident_names)) {
    error = "resident names run out";
    return std::nullopt;
  }
  // This offset is 32-bit and counted from the start of the file, unlike the table offsets that
  // are relative to the NE header.
  const size_t nonresident = Le32(&b[image.ne + header::kNonResidentNames]);
  const size_t nonresident_length = image.Header16(header::kNonResidentLength);
  if (!Fits(b.size(), nonresident, nonresident_length) ||
      !ReadNames(b, nonresident, nonresident + nonresident_length, image.nonresident_names)) {
    error = "non-resident names run out";
    return std::nullopt;
  }
  const size_t entry = image.Table(header::kEntryTable);
  const size_t entry_length = image.Header16(header::kEntryTableLength);
  if (!Fits(b.size(), entry, entry_length)) {
    error = "entry table outside the file";
    return std::nullopt;
  }
  // The entry table is kept as raw bytes and not parsed.
  image.entry_table.assign(b.begin() + static_cast<std::ptrdiff_t>(entry),
                           b.begin() + static_cast<std::ptrdiff_t>(entry + entry_length));
  return image;
}

std::optional<VersionNode> ReadVersionBlock(const uint8_t* data, size_t size,
                                            std::string& error) {
  VersionNode root;
  // The root block starts at offset 0 and `size` bounds every nested read, so `data` must hold
  // `size` bytes.
  if (!ReadVersionNode(data, 0, size, root, error)) return std::nullopt;
  return root;
}

}  // namespace ne
