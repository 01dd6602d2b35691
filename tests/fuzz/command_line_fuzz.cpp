// Command line over arbitrary argument tails: nothing is written past a
// store, no name that cannot be held is probed, and RunCommandLine runs at
// most one operation with at most one message, leaving no file open.
#include <cstdint>
#include <cstring>
#include <string>

#include "compiler/command_line.h"
#include "memory_host.h"
#include "operation_fixtures.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Whether a probed name exists is decided by the input's first byte and the
// name's length, so that both branches of the probe are taken.
class Probe : public mlx::FileProbe {
 public:
  explicit Probe(uint8_t mask) : mask_(mask) {}
  bool IsFileMissing(const char* path) override {
    const size_t length = std::strlen(path);
    FUZZ_CHECK(length < mlx::kPathStore);
    return ((mask_ >> (length % 8)) & 1) == 0;
  }

 private:
  uint8_t mask_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string tail(bytes.c_str());  // an embedded zero ends it

  Probe probe(data[0]);
  mlx::ParsedCommandLine parsed;
  mlx::ParseCommandLine(tail.c_str(), probe, mlx::NextCp932Char, parsed);
  FUZZ_CHECK(strnlen(parsed.file_name, mlx::kPathStore) < mlx::kPathStore);
  const size_t password = strnlen(parsed.password, mlx::kPasswordStore);
  FUZZ_CHECK(password <= mlx::kPasswordMax);
  if (password > 0) {
    const char last = parsed.password[password - 1];
    FUZZ_CHECK(last != ' ' && last != '\t');
  }

  // The same tail against files in memory: the tail itself names them.
  mlx::test::MemoryHost host;
  mlx::test::AddTemplates(host);
  host.files[parsed.file_name] = mlx::test::SampleScript(data[0]);
  mlx::PackagingSettings settings;
  mlx::RunCommandLine(tail.c_str(), host, settings);
  FUZZ_CHECK(host.shown.size() <= 1);
  for (const auto& name : host.probed) FUZZ_CHECK(name.size() < mlx::kPathStore);
  FUZZ_CHECK(host.OpenHandles() == 0);
  FUZZ_CHECK(host.Temporaries().empty());
  FUZZ_CHECK(!host.buffer_locked);
  return 0;
}
