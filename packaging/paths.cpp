// Output-name derivation and the same-name comparison.
#include "packaging/paths.h"

#include <cstring>

namespace mlx {

// Searching from base skips dots in directory names. With no dot, find gives npos and substr keeps
// the whole input, so "a\b" recompiled becomes "a\b.MXS".
std::string DeriveOutputNameFrom(std::string_view input, size_t base, Direction direction) {
  const std::string_view extension = direction == Direction::kCompile ? ".EXE" : ".MXS";
  const size_t dot = input.find('.', base);
  std::string out(input.substr(0, dot));
  out += extension;
  return out;
}

bool DeriveOutputName(const char* input, Direction direction, char (&out)[kPathStore],
                      CharStepper next) {
  out[0] = '\0';
  // strnlen stops at kPathStore, so an input with no terminator within 512 bytes, that is longer
  // than 511, is refused before any search.
  const size_t input_length = strnlen(input, kPathStore);
  if (input_length == kPathStore) return false;
  // The base offset is the distance from the start to where FindBaseName, stepping whole
  // characters with next, says the base name begins.
  const auto base = static_cast<size_t>(FindBaseName(input, next) - input);
  const std::string derived =
      DeriveOutputNameFrom(std::string_view(input, input_length), base, direction);
  // A result of 512 bytes or more leaves no room for the terminator. out stays empty, as set at
  // the start.
  if (derived.size() >= kPathStore) return false;
  // Copies size + 1 bytes so the terminator comes along; that is at most 512.
  std::memcpy(out, derived.c_str(), derived.size() + 1);
  return true;
}

const char* NameOutput(const char* input, const char* chosen, Direction direction,
                       char (&store)[kPathStore], CharStepper next) {
  // A chosen name is used as given and is never checked against the store's size.
  if (chosen != nullptr) return chosen;
  return DeriveOutputName(input, direction, store, next) ? store : nullptr;
}

namespace {

char FoldAsciiLetter(char c) {
  // Only a-z change, each moved by its fixed distance to A-Z ('q' becomes 'Q'). Bytes from 0x80 up
  // never fold.
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

bool SameFileName(const char* a, const char* b, CharStepper next) {
  // Walks both names one whole character at a time. A character whose byte length differs between
  // the two sides ends the comparison as unequal.
  while (*a != '\0' && *b != '\0') {
    const char* a_next = next(a);
    const char* b_next = next(b);
    const auto a_size = a_next - a;
    if (a_size != b_next - b) return false;
    if (a_size == 1) {
      if (FoldAsciiLetter(*a) != FoldAsciiLetter(*b)) return false;
    } else if (std::memcmp(a, b, static_cast<size_t>(a_size)) != 0) {
      return false;
    }
    a = a_next;
    b = b_next;
  }
  // True only when both names ended together. "ab" against "abc" leaves 'c' facing the terminator,
  // so the result is false.
  return *a == *b;
}

}  // namespace mlx
