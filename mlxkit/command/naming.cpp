// Output names of mlxkit over POSIX paths.
#include "mlxkit/command/naming.h"

#include <climits>
#include <cstring>
#include <string_view>

namespace mlx::kit {
namespace {

// The length of everything up to and including the last '/'.
size_t DirectoryLength(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

bool TooLong(const char* path) { return strnlen(path, PATH_MAX) == PATH_MAX; }

}  // namespace

std::string NameOutputPath(const char* input, const char* chosen, Direction direction) {
  if (chosen != nullptr) return chosen;
  return DeriveOutputNameFrom(input, DirectoryLength(input), direction);
}

OutputCheck CheckOutputName(const char* input, const char* output) {
  if (TooLong(input)) return OutputCheck::kInputTooLong;
  if (TooLong(output)) return OutputCheck::kOutputTooLong;
  if (SameFileName(output, input, NextByte)) return OutputCheck::kSameName;
  return OutputCheck::kFine;
}

}  // namespace mlx::kit
