// Helpers of the launcher's Wine tests.
#include "wine_support.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "packaging/digest.h"
#include "packaging/format.h"
#include "packaging/scramble.h"
#include "packaging/settings.h"

namespace mlx::launcher_test {

// The vector is sized only when the stream opened. An unopened file leaves the stream failed, so
// the check below throws instead of returning empty bytes.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(in ? std::filesystem::file_size(path) : 0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return bytes;
}

// Any existing file is truncated, and a failed open or write throws with the path.
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The body goes directly after the template bytes, and then the trailer. BuildTrailer is given the
// template size, and SetTrailerBodyLength the body length after any scrambling.
std::vector<uint8_t> MakeCompiledProgram(const std::vector<uint8_t>& launcher,
                                         const std::string& script,
                                         const std::string& password) {
  PackagingSettings settings;
  // The length check comes before the copy into settings.password.
  if (password.size() > kPasswordMax) throw std::invalid_argument("password too long");
  std::memcpy(settings.password, password.data(), password.size());
  RunDigestStep(settings);

  std::vector<uint8_t> program = launcher;
  std::vector<uint8_t> body(script.begin(), script.end());
  // The scrambling flag is read only after RunDigestStep has processed the password settings.
  if (settings.scrambling == 1) {
    uint8_t key = kKeyStart;
    ScrambleForward(body.data(), body.size(), key);
  }
  program.insert(program.end(), body.begin(), body.end());
  uint8_t trailer[kTrailerSize];
  BuildTrailer(trailer, settings, static_cast<uint32_t>(launcher.size()));
  SetTrailerBodyLength(trailer, static_cast<uint32_t>(body.size()));
  program.insert(program.end(), trailer, trailer + kTrailerSize);
  return program;
}

// Each field is "name length\n", then `length` raw bytes, then "\n", so values may hold blanks and
// newlines. For example, "status 2\nok\n" gives status -> "ok" and moves `at` from 0 to 12.
std::optional<std::map<std::string, std::string>> ReadRecord(const std::filesystem::path& path) {
  std::map<std::string, std::string> fields;
  if (!std::filesystem::exists(path)) return fields;
  const std::vector<uint8_t> bytes = ReadBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  while (at < text.size()) {
    const size_t blank = text.find(' ', at);
    const size_t newline = text.find('\n', at);
    // A header line with no blank before its newline makes the whole record garbled.
    if (blank == std::string::npos || newline == std::string::npos || blank > newline) {
      return std::nullopt;
    }
    const std::string name = text.substr(at, blank - at);
    // A length that is not a number throws from std::stoul rather than yielding nullopt.
    const size_t length = std::stoul(text.substr(blank + 1, newline - blank - 1));
    // The value must be followed by its own '\n' within the text; a short or unterminated value
    // makes the record garbled.
    if (newline + 1 + length + 1 > text.size() || text[newline + 1 + length] != '\n') {
      return std::nullopt;
    }
    // If a name repeats, the last value wins.
    fields[name] = text.substr(newline + 1, length);
    at = newline + 1 + length + 1;
  }
  return fields;
}

}  // namespace mlx::launcher_test
