// Recompile and compile over arbitrary input files: one message each, no
// file left open or half written, and a recompiled script that is exactly
// the body-length bytes at the body offset, unscrambled, from a file that
// holds them ahead of its trailer.
#include <algorithm>
#include <cstdint>
#include <string>

#include "memory_host.h"
#include "operation_fixtures.h"
#include "packaging/format.h"
#include "packaging/operations.h"
#include "packaging/scramble.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool with_password = (data[0] & 1) != 0;
  const mlx::test::Bytes input(data + 1, data + size);
  const auto settings = mlx::test::Settings(with_password ? "pw" : "");

  {
    mlx::test::MemoryHost host;
    host.files["in.EXE"] = input;
    const mlx::Outcome outcome = mlx::RecompileProgram(host, host, settings, "in.EXE", "in.MXS");
    FUZZ_CHECK(outcome.message == host.shown[0].message);
    FUZZ_CHECK(host.shown.size() == 1);
    FUZZ_CHECK(host.OpenHandles() == 0);
    FUZZ_CHECK(host.Temporaries().empty());
    FUZZ_CHECK(host.files["in.EXE"] == input);
    if (host.shown[0].message == mlx::Message::kRecompileDone) {
      const uint8_t* trailer = input.data() + input.size() - mlx::kTrailerSize;
      // Only a body the file holds ahead of the trailer comes back, whole.
      FUZZ_CHECK(mlx::TrailerBodyFits(trailer, input.size()));
      const size_t offset = mlx::TrailerBodyOffset(trailer);
      const size_t length = mlx::TrailerBodyLength(trailer);
      mlx::test::Bytes expected(input.begin() + static_cast<long>(offset),
                                input.begin() + static_cast<long>(offset + length));
      uint8_t key = mlx::kKeyStart;
      if (mlx::TrailerIsScrambled(trailer)) mlx::ScrambleInverse(expected.data(), expected.size(), key);
      FUZZ_CHECK(host.files["in.MXS"] == expected);
    } else {
      FUZZ_CHECK(host.files.count("in.MXS") == 0);
    }
  }
  {
    mlx::test::MemoryHost host;
    mlx::test::AddTemplates(host);
    host.files["in.mxs"] = input;
    const mlx::Outcome outcome = mlx::CompileScript(host, host, settings, "in.mxs", "in.EXE");
    FUZZ_CHECK(outcome.message == host.shown[0].message);
    FUZZ_CHECK(host.shown.size() == 1);
    FUZZ_CHECK(host.OpenHandles() == 0);
    FUZZ_CHECK(host.Temporaries().empty());
    if (host.shown[0].message == mlx::Message::kCompileDone) {
      FUZZ_CHECK(host.files["in.EXE"] ==
                 mlx::test::ReferenceProgram(host.templates[5010], input, settings));
    } else {
      FUZZ_CHECK(host.shown[0].message == mlx::Message::kAlreadyCompiled);
      FUZZ_CHECK(host.files.count("in.EXE") == 0);
    }
  }
  return 0;
}
