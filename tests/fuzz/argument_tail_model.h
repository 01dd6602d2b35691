// The argument-tail rule written plainly over std::string, for the fuzz
// targets of both programs that cut their tail from a process command line:
// skip blanks and tabs; a program name in double quotes runs to the next
// quote, tab or end, and that quote is skipped; an unquoted one to the next
// blank, tab or end; then blanks and tabs are skipped and the rest is the tail.
#pragma once

#include <cstddef>
#include <string>

namespace mlx::fuzz {

inline size_t ModelArgumentTailStart(const std::string& line) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  if (i < line.size() && line[i] == '"') {
    const size_t end = line.find_first_of("\"\t", i + 1);
    i = end == std::string::npos ? line.size() : end;
    if (i < line.size() && line[i] == '"') ++i;
  } else {
    while (i < line.size() && !blank(line[i])) ++i;
  }
  while (i < line.size() && blank(line[i])) ++i;
  return i;
}

}  // namespace mlx::fuzz
