// Base-name scan and output-name derivation over arbitrary CP932 byte strings.
#include <cstdint>
#include <cstring>
#include <string>

#include "packaging/paths.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto direction = (data[0] & 1) ? mlx::Direction::kRecompile : mlx::Direction::kCompile;
  // The rest is the path; an embedded zero ends it as it would in a store.
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path(bytes.c_str());

  const char* base = mlx::FindBaseName(path.c_str(), mlx::NextCp932Char);
  const auto base_at = static_cast<size_t>(base - path.c_str());
  FUZZ_CHECK(base_at <= path.size());
  if (base_at > 0) {
    const char separator = path[base_at - 1];
    FUZZ_CHECK(separator == '\\' || separator == '/' || separator == ':');
  }
  // No separator character after the base-name start, stepping by characters.
  for (const char* p = base; *p; p = mlx::NextCp932Char(p)) {
    FUZZ_CHECK(*p != '\\' && *p != '/' && *p != ':');
  }

  char out[mlx::kPathStore];
  const bool fits = mlx::DeriveOutputName(path.c_str(), direction, out, mlx::NextCp932Char);
  const char* extension = direction == mlx::Direction::kCompile ? ".EXE" : ".MXS";
  const char* dot = std::strchr(base, '.');
  const size_t stem = dot ? static_cast<size_t>(dot - path.c_str()) : path.size();
  if (path.size() < mlx::kPathStore && stem + 4 < mlx::kPathStore) {
    FUZZ_CHECK(fits);
    FUZZ_CHECK(std::strlen(out) == stem + 4);
    FUZZ_CHECK(std::memcmp(out, path.data(), stem) == 0);
    FUZZ_CHECK(std::strcmp(out + stem, extension) == 0);
  } else {
    FUZZ_CHECK(!fits);
    FUZZ_CHECK(out[0] == '\0');
  }
  return 0;
}
