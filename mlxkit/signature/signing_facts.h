// What signing did to a compiled program: whether it is signed, whether its
// script body lies in the signed bytes, whether it is sealed.
//
// Signing appends a certificate table, padding the file to 8 bytes first:
//   template | body | trailer | 0-7 zero bytes | certificate table
// Sealing puts a copy of the trailer at the very end, inside the table.
#pragma once

#include <cstdint>
#include <span>

#include "mlxkit/signature/pe_security.h"
#include "packaging/format.h"

namespace mlx::kit {

// Zero bytes signing may put between the trailer and the certificate table.
inline constexpr size_t kMostSigningPadding = certificate::kAlignment - 1;
// The bytes in front of the table that hold the trailer and that padding.
inline constexpr size_t kBeforeTableSize = kTrailerSize + kMostSigningPadding;

// Why a security directory that names a certificate table names no usable
// one: the file was cut or changed after signing.
enum class SignatureDamage {
  kNone,
  kPastTheEnd,        // the table would end behind the end of the file
  kNotATable,         // shorter than an entry's header, or inside the headers
  kLengthDisagrees,   // the table's first entry is longer than the table, or too short
};

struct SigningFacts {
  bool is_pe = false;
  bool is_signed = false;  // the security directory names a table inside the file
  // The security directory names a table, but not one that can be read as
  // a signature; is_signed is false then. Never "unsigned": signing was
  // there and something cut or changed the file since.
  SignatureDamage damage = SignatureDamage::kNone;
  PeSecurity pe;
  bool has_front_trailer = false;  // a trailer in front of the table, its body right before it
  uint64_t trailer_offset = 0;     // of that trailer
  uint8_t trailer[kTrailerSize] = {};
  bool body_signed = false;  // body and trailer inside the bytes the signature covers
  bool sealed = false;       // the file's last 64 bytes are that trailer
};

// `head`: the file's first bytes (64 KiB or all); `before_table`: the up to
// kBeforeTableSize bytes that end where the security directory says the table
// begins (empty when the file is not signed); `last`: the last 64 bytes, null
// when the file is shorter; `table_head`: the table's first bytes, its first
// entry's header (empty: not looked at).
SigningFacts ReadSigningFacts(uint64_t file_size, std::span<const uint8_t> head,
                              std::span<const uint8_t> before_table, const uint8_t* last,
                              std::span<const uint8_t> table_head = {});

// The damage in words, for a message or the report: "the security directory
// names a certificate table past the end of the file", ...
const char* DescribeSignatureDamage(SignatureDamage damage);

// How much of the file's head ReadSigningFacts needs at most.
inline constexpr size_t kSigningHeadSize = 64 * 1024;

}  // namespace mlx::kit
