// Cutting the program path out of an association command, over arbitrary
// values and a fake set of existing files, against a plain model: quoted,
// the text up to the next quote, never probed; unquoted, the text before the
// first blank whose leading part exists, every blank probed in order, else
// the whole value. The value sits in a buffer of exactly its size, so any
// write past its terminator is caught; the unquoted scan leaves it whole.
//
// Input: the value, then the names of the existing files, all separated by
// zero bytes.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launcher/core/association.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

struct Files final : mlx::FileProbe {
  Files(const std::set<std::string>* existing_files, std::vector<std::string> recorded)
      : existing(existing_files), probes(std::move(recorded)) {}
  bool IsFileMissing(const char* path) override {
    probes.emplace_back(path);
    return existing->count(path) == 0;
  }

  const std::set<std::string>* existing;
  std::vector<std::string> probes;
};

struct Cut {
  std::string path;
  std::vector<std::string> probes;
};

Cut ModelCut(const std::string& value, const std::set<std::string>& existing) {
  Cut cut;
  if (!value.empty() && value[0] == '"') {
    cut.path = value.substr(1, value.find('"', 1) - 1);
    return cut;
  }
  for (size_t at = value.find(' '); at != std::string::npos; at = value.find(' ', at + 1)) {
    cut.probes.push_back(value.substr(0, at));
    if (existing.count(cut.probes.back()) != 0) {
      cut.path = cut.probes.back();
      return cut;
    }
  }
  cut.path = value;
  return cut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  const std::string value =
      mlx::fuzz::SplitAtZeros(std::string(reinterpret_cast<const char*>(data), size), names);
  // The registry hands over at most 511 bytes; a little more is room enough,
  // and the probes grow with the square of the length.
  if (value.size() > 600) return 0;
  const std::set<std::string> existing(names.begin(), names.end());
  const Cut expected = ModelCut(value, existing);

  std::vector<char> buffer(value.begin(), value.end());
  buffer.push_back('\0');
  Files files{&existing, {}};
  mlx::launcher::CutAssociationPath(buffer.data(), files);
  FUZZ_CHECK(std::string(buffer.data()) == expected.path);
  FUZZ_CHECK(files.probes == expected.probes);

  if (value.empty() || value[0] != '"') {
    std::vector<char> text(value.begin(), value.end());
    text.push_back('\0');
    Files again{&existing, {}};
    const size_t end = mlx::launcher::FindUnquotedPathEnd(text.data(), again);
    FUZZ_CHECK(end == expected.path.size());
    FUZZ_CHECK(std::string(text.data(), text.size() - 1) == value);
  }
  return 0;
}
