// Same-name and same-directory checks of an output name.
#include "mlxkit/naming.h"

#include <cstring>
#include <string_view>

#include "packaging/paths.h"

namespace mlx::kit {
namespace {

// Everything up to and including the last '/', the only separator of a
// Linux path.
std::string_view DirectoryPart(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? std::string_view()
                          : std::string_view(path, static_cast<size_t>(slash + 1 - path));
}

}  // namespace

OutputCheck CheckOutputName(const char* input, const char* output, bool derived) {
  if (SameFileName(output, input, NextCp932Char)) return OutputCheck::kSameName;
  if (derived && DirectoryPart(input) != DirectoryPart(output)) {
    return OutputCheck::kOtherDirectory;
  }
  return OutputCheck::kFine;
}

}  // namespace mlx::kit
