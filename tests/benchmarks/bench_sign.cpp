// Signing a large compiled program: processor and wall time of mlxkit sign
// against sha256sum of the same file (the floor: one SHA-256 pass), and of
// osslsigncode sign followed by mlxkit seal (the route before mlxkit sign).
// Figures, not a test: medians of alternating rounds.
//   bench_sign CERT KEY [--sizes MIB,...] [--runs N]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Processor and wall-clock seconds of one child command, as returned by Run.
struct Times {
  double cpu = 0;   // user + system of the command and its children, seconds
  double wall = 0;  // seconds
};

// Runs `args` with its output to /dev/null; exits the benchmark on failure.
Times Run(const std::vector<std::string>& args) {
  // The clock starts before fork, so wall time includes creating the process and loading the
  // program as well as its work.
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails; the parent then sees exit status 127 and stops the benchmark.
    // _exit skips the stdio flush, so buffers copied from the parent are not written twice.
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_sign: %s failed\n", args[0].c_str());
    std::exit(1);
  }
  Times t;
  // Seconds and microseconds are summed apart, and the microsecond sum may pass one million
  // without harm: 1.7 s user and 0.6 s system give 1 + 1300000/1e6 = 2.3 s.
  t.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  t.wall = std::chrono::duration<double>(end - start).count();
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // With an even count this takes the upper of the two middle values, not their mean: for four
  // rounds, the third smallest. The vector always holds runs ≥ 1 values.
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_sign CERT KEY [--sizes MIB,...] [--runs N]\n");
    return 2;
  }
  const std::string cert = argv[1];
  const std::string key = argv[2];
  std::vector<size_t> sizes{16, 256, 1024};
  int runs = 3;
  // Options are read in pairs after CERT and KEY. An unknown option is skipped together with the
  // argument after it, and a final option with no value is ignored.
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (option == "--sizes") {
      sizes.clear();
      std::string list = argv[i + 1];
      // The loop runs while at ≤ size, so the item after the last comma is also read: "16,256"
      // gives 16 and 256.
      for (size_t at = 0; at <= list.size();) {
        const size_t comma = std::min(list.find(',', at), list.size());
        sizes.push_back(std::stoul(list.substr(at, comma - at)));
        at = comma + 1;
      }
    }
  }
  const fs::path dir = fs::path(MLX_BENCH_DIR);
  fs::create_directories(dir);
  std::printf("size      sha256sum cpu  mlxkit sign cpu (ratio)  osslsigncode+seal cpu (ratio)  "
              "wall: sha256sum / sign / osslsigncode+seal\n");
  for (const size_t mib : sizes) {
    const fs::path script = dir / "big.mxs";
    {
      // Each 1 MiB block repeats the echo line and is cut to exactly 1 MiB, possibly mid-line. It
      // is written mib times, so the script is mib MiB.
      std::ofstream out(script, std::ios::binary);
      const std::string line = "echo 0123456789abcdefghijklmnopqrstuvwxyz\r\n";
      std::string block;
      while (block.size() < 1024 * 1024) block += line;
      block.resize(1024 * 1024);
      for (size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    const fs::path program = dir / "big.EXE";
    // The program is compiled once per size, outside the rounds, and this run is not reported.
    Run({MLXKIT_REAL, "compile", "-o", program.string(), script.string()});
    std::vector<double> sha_cpu, sign_cpu, other_cpu, sha_wall, sign_wall, other_wall;
    for (int round = 0; round < runs; ++round) {
      const fs::path a = dir / "a.EXE";
      const fs::path b = dir / "b.EXE";
      // Sign is given a as its only path, so each round hands it a fresh copy of the unsigned
      // program.
      fs::copy_file(program, a, fs::copy_options::overwrite_existing);
      fs::remove(b);
      // Hashing the unsigned program once is the floor the other two routes are compared with.
      Times t = Run({"sha256sum", program.string()});
      sha_cpu.push_back(t.cpu);
      sha_wall.push_back(t.wall);
      t = Run({MLXKIT_REAL, "sign", "--cert", cert, "--key", key, a.string()});
      sign_cpu.push_back(t.cpu);
      sign_wall.push_back(t.wall);
      const Times o = Run({MLX_OSSLSIGNCODE, "sign", "-certs", cert, "-key", key, "-in",
                           program.string(), "-out", b.string()});
      const Times s = Run({MLXKIT_REAL, "seal", b.string()});
      // The older route costs two processes, so their times are added within each round.
      other_cpu.push_back(o.cpu + s.cpu);
      other_wall.push_back(o.wall + s.wall);
    }
    // The printed ratios divide medians, not the per-round ratios used by bench_operations.
    const double sha = Median(sha_cpu);
    std::printf("%5zu MiB  %8.2f s      %8.2f s (%4.2f)         %8.2f s (%4.2f)             "
                "%.2f / %.2f / %.2f s\n",
                mib, sha, Median(sign_cpu), Median(sign_cpu) / sha, Median(other_cpu),
                Median(other_cpu) / sha, Median(sha_wall), Median(sign_wall),
                Median(other_wall));
    std::fflush(stdout);
  }
  // Removes the script, the program and both signed copies together with the directory.
  fs::remove_all(dir);
  return 0;
}
