// History update over an arbitrary settings section, against a list model.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/compiler/fake_profile.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Lines of the input: the name, then up to sixteen stored values (any
  // length, duplicates allowed); missing keys stay missing.
  std::vector<std::string> lines(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.emplace_back();
    } else if (data[i] != 0) {
      lines.back() += static_cast<char>(data[i]);
    }
  }
  std::string name = lines[0].substr(0, mlx::kHistoryValueStore - 1);

  mlx::testing::FakeProfile profile;
  std::vector<std::string> before;  // as the history reads them
  for (int n = 1; n <= mlx::kHistorySize; ++n) {
    std::string value;
    if (static_cast<size_t>(n) < lines.size()) {
      char key[8];
      mlx::HistoryKey(n, key);
      profile.values[key] = lines[static_cast<size_t>(n)];
      value = lines[static_cast<size_t>(n)].substr(0, mlx::kHistoryValueStore - 1);
    }
    before.push_back(value);
  }

  mlx::PushHistory(profile, name.c_str());

  size_t position = mlx::kHistorySize - 1;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == name) {
      position = i;
      break;
    }
  }
  std::vector<std::string> expected = before;
  expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(position));
  expected.insert(expected.begin(), name);

  const auto after = profile.List();
  for (size_t i = 0; i <= position; ++i) FUZZ_CHECK(after[i] == expected[i]);
  // Entries below the old place are not rewritten.
  for (size_t i = position + 1; i < after.size(); ++i) {
    const std::string stored =
        i + 1 < lines.size() ? lines[i + 1] : std::string("<missing>");
    FUZZ_CHECK(after[i] == stored);
  }
  return 0;
}
