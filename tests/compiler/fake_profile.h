// An in-memory settings section for history tests and fuzzing.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compiler/history.h"

namespace mlx::testing {

// Behaves like the private-profile calls: missing keys read as "", values
// are cut to the buffer, every write is recorded.
struct FakeProfile final : mlx::HistoryProfile {
  std::map<std::string, std::string> values;
  std::vector<std::string> written_keys;

  void Read(const char* key, char* value, size_t size) override {
    const auto it = values.find(key);
    const std::string v = it == values.end() ? "" : it->second.substr(0, size - 1);
    v.copy(value, v.size());
    value[v.size()] = '\0';
  }
  void Write(const char* key, const char* value) override {
    values[key] = value;
    written_keys.emplace_back(key);
  }

  // Hist01..Hist16 in order; "<missing>" for a key never written.
  std::vector<std::string> List() const {
    std::vector<std::string> list;
    for (int n = 1; n <= mlx::kHistorySize; ++n) {
      char key[8];
      mlx::HistoryKey(n, key);
      const auto it = values.find(key);
      list.push_back(it == values.end() ? "<missing>" : it->second);
    }
    return list;
  }
};

}  // namespace mlx::testing
