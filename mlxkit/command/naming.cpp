// Output names of mlxkit over paths as bytes.
#include "mlxkit/command/naming.h"

#include <cstring>

namespace mlx::kit {
namespace {

// The length of everything up to and including the last separator.
size_t DirectoryLength(std::string_view path, std::string_view separators) {
  const size_t end = path.find_last_of(separators);
  return end == std::string_view::npos ? 0 : end + 1;
}

bool TooLong(const char* path, size_t longest) { return strnlen(path, longest + 1) > longest; }

}  // namespace

std::string NameOutputPath(const char* input, const char* chosen, Direction direction,
                           std::string_view separators) {
  if (chosen != nullptr) return chosen;
  return DeriveOutputNameFrom(input, DirectoryLength(input, separators), direction);
}

OutputCheck CheckOutputName(const char* input, const char* output, const PathSyntax& syntax) {
  if (TooLong(input, syntax.longest_path)) return OutputCheck::kInputTooLong;
  if (TooLong(output, syntax.longest_path)) return OutputCheck::kOutputTooLong;
  if (SameFileName(output, input, NextByte)) return OutputCheck::kSameName;
  return OutputCheck::kFine;
}

}  // namespace mlx::kit
