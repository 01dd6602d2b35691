// PE headers: the one reader of them, the resource section of a PE32 file,
// and the PE checksum.
#include "packaging/resources/pe_image.h"

#include <algorithm>

#include "packaging/resources/byte_io.h"

namespace mlx::res {
namespace {

// Clearing the lowest set bit leaves 0 only for a power of two, e.g. 512 & 511 = 0; 0 itself is
// excluded first.
bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool Refuse(std::string& error, const char* text) {
  error = text;
  return false;
}

}  // namespace

// `out` is reset, then filled as far as reading gets, so after a failed result the fields set
// before the failure keep their values.
PeHeaderCheck ReadPeHeaders(std::span<const uint8_t> file, PeHeaders& out) {
  out = PeHeaders{};
  ByteReader r(file);
  // A file shorter than 2 bytes reads 0 here and so fails this test.
  if (r.Le16(dos::kMagic) != dos::kMagicValue) return PeHeaderCheck::kNoMz;
  const size_t pe = r.Le32(dos::kPeOffset);
  // From here on no offset can overflow: `pe` lies inside the file.
  if (r.failed() || !r.Fits(pe, coff::kOptionalHeader) || r.Le32(pe) != coff::kSignatureValue)
    return PeHeaderCheck::kNoPe;
  // These COFF fields lie inside the 24 bytes just checked.
  out.optional_header = pe + coff::kOptionalHeader;
  out.optional_size = r.Le16(pe + coff::kOptionalHeaderSize);
  out.section_count = r.Le16(pe + coff::kSectionCount);
  size_t count_field = 0;
  // A magic that lies outside the file reads as 0 and lands in the default case.
  switch (r.Le16(out.optional_header + opt::kMagic)) {
    case opt::kPe32Magic:
      count_field = opt::kDirectoryCount;
      break;
    case opt::kPe32PlusMagic:
      out.is_pe32_plus = true;
      count_field = opt::kDirectoryCountPlus;
      break;
    default:
      return PeHeaderCheck::kUnknownOptional;
  }
  out.directory_count = r.Le32(out.optional_header + count_field);
  // The data directories follow the 4-byte count: 92 + 4 = 96 (opt::kDirectories) for PE32, and
  // 108 + 4 = 112 for PE32+.
  out.directories = out.optional_header + count_field + 4;
  // Only a failed read of the count can give kCutShort, because every earlier failure returns
  // sooner.
  return r.failed() ? PeHeaderCheck::kCutShort : PeHeaderCheck::kRead;
}

bool FindPeResources(std::span<const uint8_t> file, PeResources& out, std::string& error) {
  PeHeaders h;
  switch (ReadPeHeaders(file, h)) {
    case PeHeaderCheck::kNoMz:
      return Refuse(error, "not a Windows program (no \"MZ\")");
    case PeHeaderCheck::kNoPe:
      return Refuse(error, "not a PE program (no \"PE\" header)");
    case PeHeaderCheck::kUnknownOptional:
      return Refuse(error, "not a 32-bit PE program");
    case PeHeaderCheck::kCutShort:
      return Refuse(error, "the PE optional header is cut short");
    case PeHeaderCheck::kRead:
      break;
  }
  // PE32+ headers read fine, but such files are refused here with the same message as an unknown
  // magic.
  if (h.is_pe32_plus) return Refuse(error, "not a 32-bit PE program");
  ByteReader r(file);
  const size_t optional = h.optional_header;
  // At most 16 entries are used, whatever NumberOfRvaAndSizes says.
  const uint32_t directories = std::min<uint32_t>(h.directory_count, 16);
  // A count of 2 or less has no resource entry. The entries must fit in SizeOfOptionalHeader (16
  // need 96 + 128 = 224 bytes) and the optional header must fit in the file, so every directory
  // read below stays inside it.
  if (directories <= dir::kResource || !h.DirectoriesFit(directories) ||
      !r.Fits(optional, h.optional_size))
    return Refuse(error, "the PE optional header is cut short");
  out = PeResources{};
  out.optional_header = optional;
  out.file_alignment = r.Le32(optional + opt::kFileAlignment);
  out.section_alignment = r.Le32(optional + opt::kSectionAlignment);
  // The file alignment must be a power of two from 512 to 65536, and the section alignment a power
  // of two at least as large. 0x200 with 0x1000 passes; 0x200 with 0x100 does not.
  if (!IsPowerOfTwo(out.file_alignment) || !IsPowerOfTwo(out.section_alignment) ||
      out.file_alignment < 512 || out.file_alignment > 65536 ||
      out.section_alignment < out.file_alignment)
    return Refuse(error, "the PE alignments are not usable");
  // Entries past `directories` read as RVA 0 and size 0.
  const auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
    rva = index < directories ? r.Le32(h.directory(index)) : 0;
    size = index < directories ? r.Le32(h.directory(index) + 4) : 0;
  };
  directory(dir::kResource, out.directory_rva, out.directory_size);
  if (out.directory_rva == 0 || out.directory_size == 0)
    return Refuse(error, "the program has no resources");

  // The section table follows the optional header at the distance SizeOfOptionalHeader gives, not
  // at the end of the directories.
  const size_t table = h.section_table();
  const uint16_t section_count = h.section_count;
  // The whole table is checked at once, so the loop's reads stay in bounds.
  if (section_count == 0 || !r.Fits(table, size_t{section_count} * sec::kHeaderSize))
    return Refuse(error, "the section table lies outside the file");
  bool found = false;
  uint32_t highest_rva = 0;
  uint64_t highest_raw_end = 0;
  // The resource section is the one whose VirtualAddress equals the directory's RVA exactly; if
  // several match, the last wins. The highest RVA is taken over all sections, and the highest raw
  // end over those with raw data.
  for (uint16_t i = 0; i < section_count; ++i) {
    const size_t header = table + size_t{i} * sec::kHeaderSize;
    const uint32_t rva = r.Le32(header + sec::kVirtualAddress);
    const uint32_t raw_offset = r.Le32(header + sec::kRawOffset);
    const uint32_t raw_size = r.Le32(header + sec::kRawSize);
    highest_rva = std::max(highest_rva, rva);
    if (raw_size != 0) highest_raw_end = std::max(highest_raw_end, uint64_t{raw_offset} + raw_size);
    if (rva == out.directory_rva) {
      found = true;
      out.section_header = header;
      out.section_rva = rva;
      out.virtual_size = r.Le32(header + sec::kVirtualSize);
      out.raw_offset = raw_offset;
      out.raw_size = raw_size;
      out.characteristics = r.Le32(header + sec::kCharacteristics);
    }
  }
  if (!found) return Refuse(error, "the resource directory does not start a section");
  const uint64_t raw_end = uint64_t{out.raw_offset} + out.raw_size;
  // The section counts as last only if it has the highest RVA and its raw data ends both the
  // sections' data and the file; any bytes after it make this false.
  out.is_last = out.section_rva == highest_rva && raw_end == highest_raw_end &&
                raw_end == file.size();
  // The section's extent uses the larger of its virtual and raw sizes.
  const uint64_t section_end =
      uint64_t{out.section_rva} + std::max(out.virtual_size, out.raw_size);
  for (uint32_t i = 0; i < directories; ++i) {
    uint32_t rva = 0;
    uint32_t size = 0;
    directory(i, rva, size);
    // The security entry holds a file offset, so it only marks the file as signed and stays out of
    // the overlap test.
    if (i == dir::kSecurity) {
      out.is_signed = rva != 0 || size != 0;
    } else if (i != dir::kResource && rva != 0 && size != 0 &&
               uint64_t{rva} + size > out.section_rva && rva < section_end) {
      // Any overlap with the section counts: a section from 0x5000 to 0x7000 and an entry at
      // 0x6800 of size 0x100 overlap.
      out.has_other_data = true;
    }
  }
  // Catches any field read above that fell outside the file.
  if (r.failed()) return Refuse(error, "a PE header lies outside the file");
  return true;
}

std::span<const uint8_t> ResourceSectionBytes(std::span<const uint8_t> file, const PeResources& pe) {
  // The smaller of the raw and virtual sizes, or the raw size when the virtual size is 0: raw
  // 0x1000 with virtual 0xE30 gives 0xE30 bytes, and virtual 0 gives 0x1000.
  const size_t size = pe.virtual_size != 0 ? std::min(pe.raw_size, pe.virtual_size) : pe.raw_size;
  ByteReader r(file);
  if (!r.Fits(pe.raw_offset, size)) return {};
  return file.subspan(pe.raw_offset, size);
}

// length_ counts bytes over all calls, so a word split between two pieces still gets its high byte
// shifted.
void PeChecksum::Add(std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    // An even offset is a word's low byte, an odd one its high byte.
    sum_ += (length_ & 1) == 0 ? b : static_cast<uint32_t>(b) << 8;
    ++length_;
    // Folding every 2^15 bytes keeps the 32-bit sum from overflowing.
    if ((length_ & 0x7FFF) == 0) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  }
}

uint32_t PeChecksum::Finish() const {
  uint32_t sum = sum_;
  // Two folds are needed because the first can carry into bit 16 again: 0x1FFFF folds to 0x10000,
  // then to 0x1.
  sum = (sum & 0xFFFF) + (sum >> 16);
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The byte count is added last, and the result is kept to 32 bits.
  return static_cast<uint32_t>(sum + length_);
}

uint32_t PeFileChecksum(std::span<const uint8_t> file, size_t checksum_field) {
  static constexpr uint8_t kZeros[4] = {};
  // The field is clamped to the file: a field at or past the end adds no zeros, and one cut off by
  // the end adds zeros only for the bytes that exist. A 0x100-byte file with the field at 0xFE
  // gives two zero bytes, so the length stays the file's size.
  const size_t field = std::min(checksum_field, file.size());
  const size_t after = field + std::min<size_t>(4, file.size() - field);
  PeChecksum sum;
  sum.Add(file.first(field));
  sum.Add(std::span(kZeros, after - field));
  sum.Add(file.subspan(after));
  return sum.Finish();
}

}  // namespace mlx::res
