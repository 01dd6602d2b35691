// Throughput and peak memory of compile and recompile for several script
// sizes, as ratios against cp and plain copy loops over the same bytes:
//  - natively, the mlxkit command as a process, with its flushes to disk and
//    without them (fsync preloaded away), against cp, cp followed by a flush,
//    and read/write loops with buffers of 16 KiB, 128 KiB and 1 MiB;
//  - with --wine, mlxkit32.exe /S under Wine against copy_loop.exe (the same
//    16 KiB classic file calls under Wine) and against cp; and mlxkit.exe,
//    the command for Windows, under Wine against copy_file.exe (CopyFileW of
//    the same bytes, plain and flushed to disk), in processor time and peak
//    memory, with its bounds.
//
//   bench_operations [--sizes 16,256,1024] [--runs N] [--dir DIR] [--wine]
//
// Every case runs once per round and the rounds repeat, so that the cases
// alternate and meet the same state of the machine; dirty pages are written
// out before each timed run. A ratio is taken within each round; the median
// of the rounds is printed with their spread (lowest-highest). Processor
// time is user and system time of the case's process tree (wait4 counts the
// children it waited for); peak memory is the largest ru_maxrss that wait4
// reported for the case's process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "packaging/format.h"
#include "wine_env.h"

extern char** environ;

namespace mlx::bench {
namespace {

constexpr size_t kMiB = 1 << 20;

struct Options {
  std::vector<size_t> sizes_mib = {16, 256, 1024};
  int runs = 5;
  std::string dir = MLX_BENCH_DIR;
  bool wine = false;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_operations: %s\n", what.c_str());
  std::exit(1);
}

// Random bytes, written a block at a time: this process stays small, and a
// child's peak memory as wait4 reports it starts from its parent's.
void WriteScript(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  std::vector<uint8_t> chunk(kMiB);
  uint32_t x = 2463534242u;
  for (size_t done = 0; done < size; done += chunk.size()) {
    for (auto& b : chunk) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = static_cast<uint8_t>(x);
    }
    const size_t n = std::min(chunk.size(), size - done);
    if (write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) Fail("write " + path);
  }
  close(fd);
}

off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool SameContents(const std::string& a, const std::string& b) {
  const int fa = open(a.c_str(), O_RDONLY);
  const int fb = open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(kMiB), bb(kMiB);
  while (same) {
    const ssize_t na = read(fa, ba.data(), ba.size());
    const ssize_t nb = read(fb, bb.data(), bb.size());
    same = na == nb && na >= 0 && std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) == 0;
    if (na <= 0) break;
  }
  if (fa >= 0) close(fa);
  if (fb >= 0) close(fb);
  return same;
}

void Unlink(const std::string& path) { unlink(path.c_str()); }

// Processor time (user and system) and peak resident memory of the children
// waited for since the last reset.
double child_cpu = 0;
long child_peak_kib = 0;

// Runs a program with `extra_env` added and waits for it; its stderr goes to
// /dev/null. Returns its exit status, -1 if it did not exit.
int Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) Fail("cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  child_cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  child_peak_kib = std::max(child_peak_kib, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Flushes one file to disk.
void SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0 || fsync(fd) != 0) Fail("cannot flush " + path);
  close(fd);
}

struct Case {
  std::string name;
  std::function<void()> prepare;  // not timed
  std::function<void()> run;
  std::vector<double> wall{};
  std::vector<double> cpu{};
  long peak_kib = 0;
};

void Measure(int runs, std::vector<Case>& cases) {
  for (int round = 0; round < runs; ++round) {
    for (auto& c : cases) {
      c.prepare();
      sync();
      child_cpu = 0;
      child_peak_kib = 0;
      const auto start = std::chrono::steady_clock::now();
      c.run();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      c.wall.push_back(took.count());
      c.cpu.push_back(child_cpu);
      c.peak_kib = std::max(c.peak_kib, child_peak_kib);
    }
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Ratio {
  double median, low, high;
};

// a / b within each round.
Ratio RoundRatio(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
  return {Median(r), *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end())};
}

std::string Format(const Ratio& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f [%.2f-%.2f]", r.median, r.low, r.high);
  return text;
}

const Case& Named(const std::vector<Case>& cases, const std::string& name) {
  for (const auto& c : cases) {
    if (c.name == name) return c;
  }
  Fail("no case " + name);
}

// One row per case: median seconds, wall-clock ratios against each reference,
// the processor-time ratio against the first, and peak memory.
void PrintTable(const std::string& title, const std::vector<Case>& cases,
                const std::vector<const Case*>& references) {
  std::printf("\n%s\n  %-34s %8s", title.c_str(), "", "wall s");
  for (const Case* r : references) std::printf("  %-22s", ("vs " + r->name).c_str());
  std::printf("  %-22s %9s\n", ("cpu vs " + references[0]->name).c_str(), "peak MiB");
  for (const auto& c : cases) {
    std::printf("  %-34s %8.3f", c.name.c_str(), Median(c.wall));
    for (const Case* r : references) std::printf("  %-22s", Format(RoundRatio(c.wall, r->wall)).c_str());
    std::printf("  %-22s %9.1f\n", Format(RoundRatio(c.cpu, references[0]->cpu)).c_str(),
                static_cast<double>(c.peak_kib) / 1024.0);
  }
}

// One bound: the median ratios of `c` to `ref`, in wall-clock and in
// processor time (which other work on a busy machine disturbs less), against
// `bound`.
void PrintBound(const Case& c, const Case& ref, double bound) {
  const Ratio wall = RoundRatio(c.wall, ref.wall);
  const Ratio cpu = RoundRatio(c.cpu, ref.cpu);
  std::printf("  %-22s / %-16s bound %.2f  wall %-20s %-6s  cpu %-20s %s\n", c.name.c_str(),
              ref.name.c_str(), bound, Format(wall).c_str(), wall.median <= bound ? "within" : "OVER",
              Format(cpu).c_str(), cpu.median <= bound ? "within" : "OVER");
}

void RunNative(const Options& o, const std::string& script, size_t size_mib) {
  const std::string dir = o.dir + "/native";
  std::filesystem::create_directories(dir);
  const std::string cp_out = dir + "/cp.out";
  const std::string loop_out = dir + "/loop.out";
  const std::string plain = dir + "/plain.EXE";
  const std::string locked = dir + "/locked.EXE";
  const std::string back = dir + "/back.mxs";
  setenv("MLXKIT_BENCH_PASSWORD", "secret", 1);
  const std::vector<std::string> no_flush{"LD_PRELOAD=" MLX_NO_FSYNC};
  const std::string mlxkit = MLXKIT_REAL;
  auto run = [&](std::vector<std::string> args, bool flush) {
    args.insert(args.begin(), mlxkit);
    if (Spawn(args, flush ? std::vector<std::string>{} : no_flush) != 0) {
      Fail("mlxkit " + args[1] + " failed");
    }
  };
  auto compile = [&](bool password, bool flush) {
    std::vector<std::string> args{"compile", "-o", password ? locked : plain, script};
    if (password) args.insert(args.begin() + 1, {"--password-env", "MLXKIT_BENCH_PASSWORD"});
    run(args, flush);
  };
  auto recompile = [&](bool password, bool flush) {
    std::vector<std::string> args{"recompile", "-o", back, password ? locked : plain};
    if (password) args.insert(args.begin() + 1, {"--password-env", "MLXKIT_BENCH_PASSWORD"});
    run(args, flush);
  };
  auto loop = [&](size_t buffer) {
    return Case{"loop " + std::to_string(buffer / 1024) + " KiB", [&] { Unlink(loop_out); },
                [&, buffer] {
                  Spawn({MLX_NATIVE_COPY_LOOP, std::to_string(buffer), script, loop_out});
                }};
  };
  // Each recompile reads the program of the compile case before it.
  std::vector<Case> cases{
      {"cp", [&] { Unlink(cp_out); }, [&] { Spawn({"cp", script, cp_out}); }},
      {"cp, flushed", [&] { Unlink(cp_out); },
       [&] {
         Spawn({"cp", script, cp_out});
         SyncFile(cp_out);
       }},
      loop(16 * 1024),
      loop(128 * 1024),
      loop(1024 * 1024),
      {"compile", [&] { Unlink(plain); }, [&] { compile(false, false); }},
      {"recompile", [&] { Unlink(back); }, [&] { recompile(false, false); }},
      {"compile, password", [&] { Unlink(locked); }, [&] { compile(true, false); }},
      {"recompile, password", [&] { Unlink(back); }, [&] { recompile(true, false); }},
      {"compile, flushed", [&] { Unlink(plain); }, [&] { compile(false, true); }},
      {"recompile, flushed", [&] { Unlink(back); }, [&] { recompile(false, true); }},
      {"compile, password, flushed", [&] { Unlink(locked); }, [&] { compile(true, true); }},
      {"recompile, password, flushed", [&] { Unlink(back); }, [&] { recompile(true, true); }},
  };
  Measure(o.runs, cases);
  if (!SameContents(back, script) ||
      FileSize(plain) != FileSize(locked) || FileSize(plain) <= static_cast<off_t>(size_mib * kMiB)) {
    Fail("native: mlxkit did not give the expected files");
  }

  const Case* best_loop = &Named(cases, "loop 16 KiB");
  for (const char* name : {"loop 128 KiB", "loop 1024 KiB"}) {
    const Case& c = Named(cases, name);
    if (Median(c.wall) < Median(best_loop->wall)) best_loop = &c;
  }
  char title[160];
  std::snprintf(title, sizeof title,
                "Native, %zu MiB: the mlxkit command against cp and copy loops "
                "(\"flushed\": with fsync; else fsync preloaded away)",
                size_mib);
  PrintTable(title, cases, {&Named(cases, "cp"), &Named(cases, "loop 16 KiB"), best_loop});
  std::printf("  bounds (median of the rounds' ratios [lowest-highest]):\n");
  PrintBound(Named(cases, "compile"), Named(cases, "cp"), 1.05);
  PrintBound(Named(cases, "recompile"), Named(cases, "cp"), 1.05);
  PrintBound(Named(cases, "compile, password"), *best_loop, 1.10);
  PrintBound(Named(cases, "recompile, password"), *best_loop, 1.10);
  std::printf("  cost of the flush (flushed / not flushed; cp: cp then fsync / cp):\n");
  for (const char* name : {"cp", "compile", "recompile", "compile, password", "recompile, password"}) {
    const Case& flushed = Named(cases, std::string(name) + ", flushed");
    const Case& plain_case = Named(cases, name);
    std::printf("  %-34s %-22s +%.3f s\n", name, Format(RoundRatio(flushed.wall, plain_case.wall)).c_str(),
                Median(flushed.wall) - Median(plain_case.wall));
  }
  for (const auto& f : {cp_out, loop_out, plain, locked, back}) Unlink(f);
}

// The body offset from a compiled program's trailer, 0 when there is none.
uint32_t BodyOffset(const std::string& program) {
  const int fd = open(program.c_str(), O_RDONLY);
  uint8_t trailer[64] = {};
  const bool read_all = fd >= 0 && lseek(fd, -64, SEEK_END) >= 0 && read(fd, trailer, 64) == 64;
  if (fd >= 0) close(fd);
  if (!read_all || !HasTrailerMagic(trailer)) return 0;
  return TrailerBodyOffset(trailer);
}

std::string WinePath(const std::string& unix_path) {
  std::string p = "Z:" + unix_path;
  std::replace(p.begin(), p.end(), '/', '\\');
  return p;
}

void SetUpWine() {
  // The test bench's prefix and its script: the server is started for the
  // runs and stopped again, so this must not run beside a CTest run.
  const std::string prefix = MLX_WINE_PREFIX;
  if (Spawn({MLX_PREFIX_SCRIPT, "setup", prefix}) != 0) Fail("cannot set up " + prefix);
  std::atexit([] { Spawn({MLX_PREFIX_SCRIPT, "stop", MLX_WINE_PREFIX}); });
  setenv("WINEPREFIX", prefix.c_str(), 1);
  for (const auto& [name, value] : winetest::kWineEnvFile) setenv(name, value, 1);
  unsetenv("DISPLAY");
}

void RunWine(const Options& o, const std::string& script, size_t size_mib) {
  const std::string bin = MLX_CROSS_BIN;
  const std::string compiler = bin + "/mlxkit32.exe";
  const std::string copy_loop = bin + "/benchmarks/copy_loop.exe";
  const std::string dir = o.dir + "/wine";
  std::filesystem::create_directories(dir);
  const std::string loop_out = dir + "/loop.out";
  const std::string cp_out = dir + "/cp.out";
  // Wine's file names ignore case: the script recovered from big.EXE would
  // be big.mxs itself, so the recompile reads a link of another name.
  const std::string input = dir + "/big.mxs";
  const std::string program = dir + "/big.EXE";
  const std::string linked = dir + "/back.EXE";
  const std::string recovered = dir + "/back.MXS";
  Unlink(input);
  if (link(script.c_str(), input.c_str()) != 0) Fail("link " + input);

  auto wine = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command{"wine"};
    command.insert(command.end(), args.begin(), args.end());
    if (Spawn(command) != 0) Fail("wine " + args[0] + " failed");
  };
  auto compiler_run = [&](bool recompile, const char* password) {
    std::vector<std::string> args{compiler, "/S"};
    if (recompile) args.emplace_back("/R");
    args.push_back(WinePath(recompile ? linked : input));
    if (*password) args.emplace_back(password);
    wine(args);
  };
  auto relink = [&] {
    Unlink(linked);
    Unlink(recovered);
    if (link(program.c_str(), linked.c_str()) != 0) Fail("link " + linked);
  };
  std::vector<Case> cases{
      {"copy_loop.exe 16 KiB", [&] { Unlink(loop_out); },
       [&] { wine({copy_loop, WinePath(script), WinePath(loop_out)}); }},
      {"cp (native)", [&] { Unlink(cp_out); }, [&] { Spawn({"cp", script, cp_out}); }},
      {"/S compile", [&] { Unlink(program); }, [&] { compiler_run(false, ""); }},
      {"/S /R recompile", relink, [&] { compiler_run(true, ""); }},
      {"/S compile, password", [&] { Unlink(program); }, [&] { compiler_run(false, "secret"); }},
      {"/S /R recompile, password", relink, [&] { compiler_run(true, "secret"); }},
  };
  Measure(o.runs, cases);
  if (BodyOffset(program) == 0 || !SameContents(recovered, script) ||
      !SameContents(loop_out, script)) {
    Fail("wine: a program did not give the expected file");
  }
  char title[128];
  std::snprintf(title, sizeof title, "Wine, %zu MiB: mlxkit32.exe against copy_loop.exe and cp",
                size_mib);
  PrintTable(title, cases, {&cases[0], &cases[1]});
  for (const auto& f : {loop_out, cp_out, input, program, linked, recovered}) Unlink(f);
}

// mlxkit.exe compile and recompile under Wine against CopyFileW of the same
// bytes (copy_file.exe, also with the copy flushed to disk as mlxkit.exe
// flushes its output), each a Wine process started the same way; the bound
// is 1.10 in processor time, the memory within 16 MiB.
void RunWineCommand(const Options& o, const std::string& script, size_t size_mib) {
  const std::string bin = MLX_CROSS_BIN;
  const std::string command = bin + "/mlxkit.exe";
  const std::string copy_file = bin + "/benchmarks/copy_file.exe";
  const std::string dir = o.dir + "/wine-command";
  std::filesystem::create_directories(dir);
  const std::string copied = dir + "/copied.bin";
  const std::string plain = dir + "/plain.EXE";
  const std::string locked = dir + "/locked.EXE";
  const std::string back = dir + "/back.bin";
  setenv("MLXKIT_BENCH_PASSWORD", "secret", 1);

  auto wine = [&](const std::vector<std::string>& args) {
    std::vector<std::string> line{"wine"};
    line.insert(line.end(), args.begin(), args.end());
    if (Spawn(line) != 0) Fail("wine " + args[0] + " " + args[1] + " failed");
  };
  auto run = [&](const char* operation, bool password, const std::string& output,
                 const std::string& input) {
    std::vector<std::string> args{command, operation};
    if (password) args.insert(args.end(), {"--password-env", "MLXKIT_BENCH_PASSWORD"});
    args.insert(args.end(), {"-o", WinePath(output), WinePath(input)});
    wine(args);
  };
  // Each recompile reads the program of the compile case before it.
  std::vector<Case> cases{
      {"CopyFileW", [&] { Unlink(copied); },
       [&] { wine({copy_file, WinePath(script), WinePath(copied)}); }},
      {"CopyFileW, flushed", [&] { Unlink(copied); },
       [&] { wine({copy_file, WinePath(script), WinePath(copied), "--flush"}); }},
      {"compile", [&] { Unlink(plain); }, [&] { run("compile", false, plain, script); }},
      {"recompile", [&] { Unlink(back); }, [&] { run("recompile", false, back, plain); }},
      {"compile, password", [&] { Unlink(locked); },
       [&] { run("compile", true, locked, script); }},
      {"recompile, password", [&] { Unlink(back); },
       [&] { run("recompile", true, back, locked); }},
  };
  Measure(o.runs, cases);
  if (!SameContents(copied, script) || !SameContents(back, script) || BodyOffset(plain) == 0 ||
      FileSize(plain) != FileSize(locked)) {
    Fail("wine: mlxkit.exe or copy_file.exe did not give the expected files");
  }
  char title[128];
  std::snprintf(title, sizeof title, "Wine, %zu MiB: mlxkit.exe against CopyFileW", size_mib);
  PrintTable(title, cases, {&cases[0], &cases[1]});
  std::printf("  bounds (median of the rounds' ratios [lowest-highest]; "
              "memory: the largest peak):\n");
  // mlxkit.exe flushes its output before the rename: against the plain copy
  // as asked, and against the copy flushed too, which does the same work.
  for (size_t i = 2; i < cases.size(); ++i) {
    PrintBound(cases[i], cases[0], 1.10);
    PrintBound(cases[i], cases[1], 1.10);
  }
  long peak_kib = 0;
  for (size_t i = 2; i < cases.size(); ++i) peak_kib = std::max(peak_kib, cases[i].peak_kib);
  std::printf("  peak memory of mlxkit.exe %.1f MiB (CopyFileW %.1f MiB), bound 16 MiB: %s\n",
              static_cast<double>(peak_kib) / 1024.0,
              static_cast<double>(cases[0].peak_kib) / 1024.0,
              peak_kib <= 16 * 1024 ? "within" : "OVER");
  for (const auto& f : {copied, plain, locked, back}) Unlink(f);
}

std::vector<size_t> ParseSizes(const char* text) {
  std::vector<size_t> sizes;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 10);
    if (end == p || v == 0) Fail(std::string("bad --sizes ") + text);
    sizes.push_back(v);
    p = *end == ',' ? end + 1 : end;
    if (*end != ',' && *end != '\0') Fail(std::string("bad --sizes ") + text);
  }
  return sizes;
}

}  // namespace
}  // namespace mlx::bench

int main(int argc, char** argv) {
  using namespace mlx::bench;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--sizes" && i + 1 < argc) {
      o.sizes_mib = ParseSizes(argv[++i]);
    } else if (a == "--runs" && i + 1 < argc) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (a == "--wine") {
      o.wine = true;
    } else {
      std::fprintf(stderr, "usage: %s [--sizes MIB,...] [--runs N] [--dir DIR] [--wine]\n", argv[0]);
      return 2;
    }
  }
  std::filesystem::create_directories(o.dir);
  if (o.wine) SetUpWine();
  std::printf("Medians of %d alternating rounds; ratios are taken within each round and shown\n"
              "as median [lowest-highest]. Peak memory is the largest ru_maxrss from wait4.\n",
              o.runs);
  for (const size_t size_mib : o.sizes_mib) {
    const std::string script = o.dir + "/script.bin";
    WriteScript(script, size_mib * kMiB);
    RunNative(o, script, size_mib);
    if (o.wine) {
      RunWine(o, script, size_mib);
      RunWineCommand(o, script, size_mib);
    }
    unlink(script.c_str());
    std::fflush(stdout);
  }
  return 0;
}
