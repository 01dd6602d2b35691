// PE32 headers: finding the resource section; the PE checksum.
#include "packaging/resources/pe_image.h"

#include <algorithm>

#include "packaging/resources/byte_io.h"

namespace mlx::res {
namespace {

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

bool Refuse(std::string& error, const char* text) {
  error = text;
  return false;
}

}  // namespace

bool FindPeResources(std::span<const uint8_t> file, PeResources& out, std::string& error) {
  ByteReader r(file);
  if (r.Le16(dos::kMagic) != 0x5A4D) return Refuse(error, "not a Windows program (no \"MZ\")");
  const size_t pe = r.Le32(dos::kPeOffset);
  if (r.failed() || !r.Fits(pe, coff::kOptionalHeader) || r.Le32(pe) != 0x00004550)
    return Refuse(error, "not a PE program (no \"PE\" header)");
  const size_t optional = pe + coff::kOptionalHeader;
  const size_t optional_size = r.Le16(pe + coff::kOptionalHeaderSize);
  const uint16_t section_count = r.Le16(pe + coff::kSectionCount);
  if (r.Le16(optional + opt::kMagic) != opt::kPe32Magic)
    return Refuse(error, "not a 32-bit PE program");
  const uint32_t directory_count = r.Le32(optional + opt::kDirectoryCount);
  const uint32_t directories = std::min<uint32_t>(directory_count, 16);
  if (r.failed() || directories <= dir::kResource ||
      optional_size < opt::kDirectories + 8 * directories || !r.Fits(optional, optional_size))
    return Refuse(error, "the PE optional header is cut short");
  out = PeResources{};
  out.optional_header = optional;
  out.file_alignment = r.Le32(optional + opt::kFileAlignment);
  out.section_alignment = r.Le32(optional + opt::kSectionAlignment);
  if (!IsPowerOfTwo(out.file_alignment) || !IsPowerOfTwo(out.section_alignment) ||
      out.file_alignment < 512 || out.file_alignment > 65536 ||
      out.section_alignment < out.file_alignment)
    return Refuse(error, "the PE alignments are not usable");
  const auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
    rva = index < directories ? r.Le32(optional + opt::kDirectories + 8 * index) : 0;
    size = index < directories ? r.Le32(optional + opt::kDirectories + 8 * index + 4) : 0;
  };
  directory(dir::kResource, out.directory_rva, out.directory_size);
  if (out.directory_rva == 0 || out.directory_size == 0)
    return Refuse(error, "the program has no resources");

  const size_t table = optional + optional_size;
  if (section_count == 0 || !r.Fits(table, size_t{section_count} * sec::kHeaderSize))
    return Refuse(error, "the section table lies outside the file");
  bool found = false;
  uint32_t highest_rva = 0;
  uint64_t highest_raw_end = 0;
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
  out.is_last = out.section_rva == highest_rva && raw_end == highest_raw_end &&
                raw_end == file.size();
  const uint64_t section_end =
      uint64_t{out.section_rva} + std::max(out.virtual_size, out.raw_size);
  for (uint32_t i = 0; i < directories; ++i) {
    uint32_t rva = 0;
    uint32_t size = 0;
    directory(i, rva, size);
    if (i == dir::kSecurity) {
      out.is_signed = rva != 0 || size != 0;
    } else if (i != dir::kResource && rva != 0 && size != 0 &&
               uint64_t{rva} + size > out.section_rva && rva < section_end) {
      out.has_other_data = true;
    }
  }
  if (r.failed()) return Refuse(error, "a PE header lies outside the file");
  return true;
}

std::span<const uint8_t> ResourceSectionBytes(std::span<const uint8_t> file, const PeResources& pe) {
  const size_t size = pe.virtual_size != 0 ? std::min(pe.raw_size, pe.virtual_size) : pe.raw_size;
  ByteReader r(file);
  if (!r.Fits(pe.raw_offset, size)) return {};
  return file.subspan(pe.raw_offset, size);
}

uint32_t PeChecksum(std::span<const uint8_t> file, size_t checksum_field) {
  uint64_t sum = 0;
  for (size_t at = 0; at < file.size(); at += 2) {
    const auto byte = [&](size_t i) -> uint32_t {
      const bool in_field = i >= checksum_field && i - checksum_field < 4;
      return i < file.size() && !in_field ? file[i] : 0;
    };
    sum += byte(at) | byte(at + 1) << 8;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + file.size());
}

}  // namespace mlx::res
