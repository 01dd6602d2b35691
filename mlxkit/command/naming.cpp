// Output names of mlxkit over paths as bytes.
#include "mlxkit/command/naming.h"

#include <cstring>
#include <iterator>
#include <string>

namespace mlx::kit {
namespace {

// The length of everything up to and including the last separator.
size_t DirectoryLength(std::string_view path, std::string_view separators) {
  const size_t end = path.find_last_of(separators);
  return end == std::string_view::npos ? 0 : end + 1;
}

// The devices of Windows by name; COM and LPT also with the superscript
// digits 1, 2 and 3 (U+00B9, U+00B2, U+00B3), which Windows counts as ports.
constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
constexpr std::string_view kPorts[] = {"COM", "LPT"};
constexpr std::string_view kPortNumbers[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                             "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsFolded(std::string_view name, std::string_view capitals) {
  if (name.size() != capitals.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (Upper(name[i]) != capitals[i]) return false;
  }
  return true;
}

}  // namespace

bool PathTooLong(const char* path, const PathSyntax& syntax) {
  return strnlen(path, syntax.longest_path + 1) > syntax.longest_path;
}

std::string DeviceNameOf(std::string_view path, std::string_view separators) {
  // A path in the device namespace (\\.\NUL) names the device on purpose.
  if (EqualsFolded(path, "NUL") || EqualsFolded(path, "CON") || path.starts_with("\\\\.\\"))
    return {};
  std::string_view name = path.substr(DirectoryLength(path, separators));
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (const std::string_view device : kDevices) {
    if (EqualsFolded(name, device)) return std::string(device);
  }
  for (const std::string_view port : kPorts) {
    if (name.size() < port.size() || !EqualsFolded(name.substr(0, port.size()), port)) continue;
    for (const std::string_view number : kPortNumbers) {
      if (name.substr(port.size()) == number) return std::string(port) + std::string(number);
    }
  }
  return {};
}

std::string NameOutputPath(const char* input, const char* chosen, Direction direction,
                           std::string_view separators) {
  if (chosen != nullptr) return chosen;
  return DeriveOutputNameFrom(input, DirectoryLength(input, separators), direction);
}

OutputCheck CheckOutputName(const char* input, const char* output, const PathSyntax& syntax) {
  if (PathTooLong(input, syntax)) return OutputCheck::kInputTooLong;
  if (PathTooLong(output, syntax)) return OutputCheck::kOutputTooLong;
  const bool same = syntax.folds_case ? SameFileName(output, input, NextByte)
                                      : std::strcmp(output, input) == 0;
  if (same) return OutputCheck::kSameName;
  if (syntax.device_names && !DeviceNameOf(output, syntax.separators).empty())
    return OutputCheck::kDeviceName;
  return OutputCheck::kFine;
}

}  // namespace mlx::kit
