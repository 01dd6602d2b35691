// The command's peak resident memory stays under 16 MiB whatever the size of
// its input: compile and recompile of a 48 MiB script, plain and scrambled,
// measured by GNU time (a child started from a process inherits the
// high-water mark of that process's memory until its exec). The test never
// holds the script in memory either: it writes and compares it in blocks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_runner.h"

extern char** environ;

namespace mlx::test {
namespace {

namespace fs = std::filesystem;

constexpr long kBoundKiB = 16 * 1024;

struct Measured {
  int status = -1;
  long peak_kib = 0;
};

// Runs mlxkit_fixture in `dir` with `args` and the password "secret" in
// MLXKIT_PW, under GNU time, which reports the peak of the program alone: a
// small process of its own starts it, so the high-water mark the program
// starts from is time's, not that of this test process, which earlier tests
// of the same binary may have raised.
Measured Mlxkit(const fs::path& dir, const std::vector<std::string>& args) {
  const fs::path report = dir / "peak.txt";
  std::vector<std::string> store{"/usr/bin/time", "-f", "%M", "-o", report.string(),
                                 MLXKIT_FIXTURE};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  setenv("MLXKIT_PW", "secret", 1);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Measured run;
  if (started != 0) return run;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream peak(report);
  peak >> run.peak_kib;
  fs::remove(report);
  return run;
}

constexpr size_t kBlock = 1 << 20;

// `blocks` MiB of bytes from a small generator, written a block at a time.
void WriteLargeScript(const fs::path& path, size_t blocks) {
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::vector<uint8_t> block(kBlock);
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < blocks; ++i) {
    for (auto& b : block) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), out), block.size());
  }
  std::fclose(out);
}

bool SameFiles(const fs::path& a, const fs::path& b) {
  FILE* fa = std::fopen(a.c_str(), "rb");
  FILE* fb = std::fopen(b.c_str(), "rb");
  bool same = fa != nullptr && fb != nullptr;
  std::vector<uint8_t> ba(kBlock);
  std::vector<uint8_t> bb(kBlock);
  while (same) {
    const size_t na = std::fread(ba.data(), 1, kBlock, fa);
    const size_t nb = std::fread(bb.data(), 1, kBlock, fb);
    same = na == nb && std::equal(ba.begin(), ba.begin() + static_cast<long>(na), bb.begin());
    if (na == 0) break;
  }
  if (fa != nullptr) std::fclose(fa);
  if (fb != nullptr) std::fclose(fb);
  return same;
}

// Under AddressSanitizer the sanitizer's own memory adds a few MiB to every
// run; there only the growth with the script's size is checked.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAbsoluteBound = false;
#else
constexpr bool kAbsoluteBound = true;
#endif

TEST(MemoryBound, PeakResidentMemoryStaysUnder16MiBWhateverTheSize) {
  const fs::path dir = FreshDir(ScratchDir(), "case");
  WriteLargeScript(dir / "big.mxs", 48);
  WriteLargeScript(dir / "small.mxs", 1);
  const std::vector<std::string> small{"compile", "-o", "small.EXE", "small.mxs"};
  const Measured baseline = Mlxkit(dir, small);
  ASSERT_EQ(baseline.status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"compile", "big.mxs"},
      {"recompile", "big.EXE"},
      {"compile", "--password-env", "MLXKIT_PW", "-o", "locked.EXE", "big.mxs"},
      {"recompile", "--password-env", "MLXKIT_PW", "-o", "back.mxs", "locked.EXE"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const Measured run = Mlxkit(dir, args);
    EXPECT_EQ(run.status, 0);
    EXPECT_GT(run.peak_kib, 0);
    if (kAbsoluteBound) {
      EXPECT_LE(run.peak_kib, kBoundKiB) << "peak resident memory in KiB";
    }
    EXPECT_LE(run.peak_kib, baseline.peak_kib + 2048)
        << "peak resident memory in KiB against " << baseline.peak_kib << " for a 1 MiB script";
  }
  EXPECT_TRUE(SameFiles(dir / "big.mxs", dir / "big.MXS"));
  EXPECT_TRUE(SameFiles(dir / "big.mxs", dir / "back.mxs"));
}

}  // namespace
}  // namespace mlx::test
