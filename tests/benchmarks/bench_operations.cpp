// Throughput of compile and recompile on a large script, as ratios against a
// plain 16 KiB read/write copy loop and against cp over the same bytes:
// natively over the platform-free operations bound to POSIX, the mlxkit
// command as a process against cp as a process, and with --wine the real
// mlxkit32.exe against a copy loop of the same classic file calls.
//
//   bench_operations [--size MIB] [--runs N] [--dir DIR] [--wine]
//
// Each figure is the best of N runs; outputs are deleted before every run.
// For processes the best processor time (user and system) is shown as well,
// which other work on a busy machine disturbs less than the clock.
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

#include "mlxkit/message_lines.h"
#include "mlxkit/posix_host.h"
#include "packaging/digest.h"
#include "packaging/format.h"
#include "packaging/operations.h"

extern char** environ;

namespace mlx::bench {
namespace {

constexpr size_t kChunk = 16384;
constexpr size_t kDefaultTemplateSize = 28672;

struct Options {
  size_t size_mib = 256;
  int runs = 5;
  std::string dir = MLX_BENCH_DIR;
  bool wine = false;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_operations: %s\n", what.c_str());
  std::exit(1);
}

void WriteScript(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  std::vector<uint8_t> chunk(1 << 20);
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
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool SameContents(const std::string& a, const std::string& b) {
  const int fa = open(a.c_str(), O_RDONLY);
  const int fb = open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(1 << 20), bb(1 << 20);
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

// Copies in 16 KiB chunks; with a lead, first writes that many bytes in
// 16 KiB chunks as the template is written, so that the copy lands at the
// same file offsets as a compiled program's body.
void PlainCopy(const std::string& from, const std::string& to, size_t lead = 0) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) Fail("plain copy: cannot open");
  static uint8_t buffer[kChunk];
  for (size_t done = 0; done < lead;) {
    const size_t n = std::min(kChunk, lead - done);
    if (write(out, buffer, n) != static_cast<ssize_t>(n)) Fail("plain copy: write");
    done += n;
  }
  for (;;) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n <= 0) break;
    if (write(out, buffer, static_cast<size_t>(n)) != n) Fail("plain copy: write");
  }
  close(out);
  close(in);
}

// Processor time (user and system) of the children waited for since the
// last reset: unlike the time on the clock, it does not grow while other
// work on the machine holds the processor.
double child_cpu = 0;

// Runs a program and waits for it; `quiet` sends its stderr to /dev/null.
int Spawn(const std::vector<std::string>& argv, bool quiet = false) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) Fail("cannot start " + argv[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  child_cpu += seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Case {
  std::string name;
  std::function<void()> prepare;  // not timed
  std::function<void()> run;
  double best = 1e300;
  double best_cpu = 1e300;  // of the processes it started
};

// Runs the cases in turn, `runs` rounds, so that every case meets the same
// state of the page cache; dirty pages are flushed before each timed run.
void Measure(int runs, std::vector<Case>& cases) {
  for (int round = 0; round < runs; ++round) {
    for (auto& c : cases) {
      c.prepare();
      sync();
      child_cpu = 0;
      const auto start = std::chrono::steady_clock::now();
      c.run();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      c.best = std::min(c.best, took.count());
      c.best_cpu = std::min(c.best_cpu, child_cpu);
    }
  }
}

PackagingSettings Settings(const char* password) {
  PackagingSettings s;
  std::strncpy(s.password, password, kPasswordMax);
  RunDigestStep(s);
  return s;
}

// The first two cases are the plain loop and cp. The third copies behind a
// lead of the template's size: a compiled program's body lies at that offset,
// and where the kernel pays for 16 KiB writes that straddle its page-cache
// blocks, this loop pays the same.
void Print(const char* title, const std::vector<Case>& cases) {
  const double plain = cases[0].best;
  const double cp = cases[1].best;
  std::printf("\n%s\n", title);
  const double lead = cases[2].best;
  std::printf("  %-28s %9s %10s %8s %10s\n", "", "seconds", "vs loop", "vs cp", "vs lead");
  for (const auto& c : cases) {
    std::printf("  %-28s %9.3f %9.3fx %7.3fx %9.3fx\n", c.name.c_str(), c.best, c.best / plain,
                c.best / cp, c.best / lead);
  }
}

void Unlink(const std::string& path) { unlink(path.c_str()); }

// `to` becomes another name of `from`; `output` is removed.
void Relink(const std::string& from, const std::string& to, const std::string& output) {
  Unlink(to);
  Unlink(output);
  if (link(from.c_str(), to.c_str()) != 0) Fail("link " + to);
}

// The launcher of the cross build when there is one, so that the body lands
// at the same offset as in the real program; else 28 KiB of filler.
std::vector<uint8_t> LauncherTemplate() {
  std::vector<uint8_t> bytes;
  const int fd = open(MLX_CROSS_BIN "/mlxstb32.exe", O_RDONLY);
  if (fd >= 0) {
    uint8_t chunk[kChunk];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    close(fd);
  }
  if (bytes.empty()) {
    bytes.resize(kDefaultTemplateSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 13);
  }
  return bytes;
}

void RunNative(const Options& o, const std::string& script, size_t size) {
  const std::vector<uint8_t> tmpl = LauncherTemplate();
  const size_t template_size = tmpl.size();
  const kit::LauncherTemplate templates[] = {{5010, "mlxstb32.exe", tmpl.data(), tmpl.size()}};
  kit::PosixHost host(templates);
  kit::MessageLines lines;
  const std::string dir = o.dir + "/native";
  mkdir(dir.c_str(), 0755);
  const std::string plain_out = dir + "/plain.out";
  const std::string cp_out = dir + "/cp.out";
  const std::string lead_out = dir + "/lead.out";
  const std::string input = dir + "/big.mxs";
  const std::string program = dir + "/big.EXE";
  const std::string recovered = dir + "/big.MXS";
  Unlink(input);
  if (link(script.c_str(), input.c_str()) != 0) Fail("link " + input);

  const PackagingSettings none = Settings("");
  const PackagingSettings secret = Settings("secret");
  // Each recompile reads the program of the compile case before it.
  std::vector<Case> cases{
      {"plain 16 KiB loop", [&] { Unlink(plain_out); }, [&] { PlainCopy(script, plain_out); }},
      {"cp", [&] { Unlink(cp_out); }, [&] { Spawn({"cp", script, cp_out}); }},
      {"loop behind template-size lead", [&] { Unlink(lead_out); },
       [&] { PlainCopy(script, lead_out, template_size); }},
      {"compile, no password", [&] { Unlink(program); },
       [&] { CompileScript(host, lines, none, input.c_str(), program.c_str()); }},
      {"recompile, no password", [&] { Unlink(recovered); },
       [&] { RecompileProgram(host, lines, none, program.c_str(), recovered.c_str()); }},
      {"compile, password", [&] { Unlink(program); },
       [&] { CompileScript(host, lines, secret, input.c_str(), program.c_str()); }},
      {"recompile, password", [&] { Unlink(recovered); },
       [&] { RecompileProgram(host, lines, secret, program.c_str(), recovered.c_str()); }},
  };
  Measure(o.runs, cases);
  if (FileSize(program) != static_cast<off_t>(template_size + size + 64) ||
      !SameContents(recovered, script) || !SameContents(plain_out, script)) {
    Fail("native: an operation did not give the expected file");
  }
  for (const auto& shown : lines.shown) {
    if (shown.find("(") == std::string::npos) Fail("native: unexpected message " + shown);
  }
  Print("Native: platform-free operations over POSIX files", cases);

  for (const auto& f : {plain_out, cp_out, lead_out, input, program, recovered}) Unlink(f);
}

// The mlxkit command against cp, each a process over the same script. The
// real mlxkit needs the cross build's 32-bit launcher; without it the tests'
// build of the same command with a stand-in template of 28,672 bytes runs.
void RunCommand(const Options& o, const std::string& script, size_t size) {
  const std::string dir = o.dir + "/command";
  mkdir(dir.c_str(), 0755);
  const std::string cp_out = dir + "/cp.out";
  const std::string input = dir + "/big.mxs";
  const std::string program = dir + "/big.EXE";
  const std::string recovered = dir + "/big.MXS";
  Unlink(input);
  if (link(script.c_str(), input.c_str()) != 0) Fail("link " + input);
  setenv("MLXKIT_BENCH_PASSWORD", "secret", 1);

  std::string mlxkit = MLXKIT_REAL;
  const char* which = "mlxkit";
  Unlink(program);
  if (Spawn({mlxkit, "compile", input}, true) != 0) {
    mlxkit = MLXKIT_FIXTURE;
    which = "mlxkit_fixture (this build has no 32-bit launcher template)";
  }
  auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> command{mlxkit};
    for (const auto& a : args) command.push_back(a);
    if (Spawn(command, true) != 0) Fail("mlxkit " + args[0] + " failed");
  };
  const std::string password[] = {"--password-env", "MLXKIT_BENCH_PASSWORD"};
  std::vector<Case> cases{
      {"cp", [&] { Unlink(cp_out); }, [&] { Spawn({"cp", script, cp_out}); }},
      {"compile", [&] { Unlink(program); }, [&] { run({"compile", input}); }},
      {"recompile", [&] { Unlink(recovered); }, [&] { run({"recompile", program}); }},
      {"compile, password", [&] { Unlink(program); },
       [&] { run({"compile", password[0], password[1], input}); }},
      {"recompile, password", [&] { Unlink(recovered); },
       [&] { run({"recompile", password[0], password[1], program}); }},
  };
  Measure(o.runs, cases);
  if (FileSize(program) <= static_cast<off_t>(size + 64) || !SameContents(recovered, script)) {
    Fail("command: mlxkit did not give the expected files");
  }
  std::printf("\nThe command: %s against cp, as processes\n", which);
  std::printf("  %-28s %9s %8s %12s %8s\n", "", "seconds", "vs cp", "cpu seconds", "vs cp");
  for (const auto& c : cases) {
    std::printf("  %-28s %9.3f %7.3fx %12.3f %7.3fx\n", c.name.c_str(), c.best,
                c.best / cases[0].best, c.best_cpu, c.best_cpu / cases[0].best_cpu);
  }
  for (const auto& f : {cp_out, input, program, recovered}) Unlink(f);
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

void RunWine(const Options& o, const std::string& script, size_t size) {
  const std::string bin = MLX_CROSS_BIN;
  const std::string compiler = bin + "/mlxkit32.exe";
  const std::string copy_loop = bin + "/benchmarks/copy_loop.exe";
  if (FileSize(compiler) < 0 || FileSize(copy_loop) < 0) {
    Fail("build the cross preset first: " + compiler + ", " + copy_loop);
  }
  // The test bench's prefix and its script: the server is started for the
  // runs and stopped again, so this must not run beside a CTest run.
  const std::string prefix = MLX_WINE_PREFIX;
  if (Spawn({MLX_PREFIX_SCRIPT, "setup", prefix}) != 0) Fail("cannot set up " + prefix);
  std::atexit([] { Spawn({MLX_PREFIX_SCRIPT, "stop", MLX_WINE_PREFIX}); });
  setenv("WINEPREFIX", prefix.c_str(), 1);
  setenv("WINEARCH", "win32", 1);
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
  setenv("LANG", "ja_JP.UTF-8", 1);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  unsetenv("DISPLAY");

  const std::string dir = o.dir + "/wine";
  mkdir(dir.c_str(), 0755);
  const std::string plain_out = dir + "/plain.out";
  const std::string cp_out = dir + "/cp.out";
  const std::string lead_out = dir + "/lead.out";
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
    for (const auto& a : args) command.push_back(a);
    if (Spawn(command) != 0) Fail("wine " + args[0] + " failed");
  };
  auto compiler_args = [&](bool recompile, const char* password) {
    std::vector<std::string> args{compiler, "/S"};
    if (recompile) args.emplace_back("/R");
    args.push_back(WinePath(recompile ? linked : input));
    if (*password) args.emplace_back(password);
    return args;
  };
  // One compile first, for the size of the built template.
  wine(compiler_args(false, ""));
  const uint32_t template_size = BodyOffset(program);
  if (template_size == 0) Fail("wine: mlxkit32.exe wrote no compiled program");
  std::vector<Case> cases{
      {"plain 16 KiB loop (Wine)", [&] { Unlink(plain_out); },
       [&] { wine({copy_loop, WinePath(script), WinePath(plain_out)}); }},
      {"cp (native)", [&] { Unlink(cp_out); }, [&] { Spawn({"cp", script, cp_out}); }},
      {"loop behind lead (Wine)", [&] { Unlink(lead_out); },
       [&] {
         wine({copy_loop, WinePath(script), WinePath(lead_out), std::to_string(template_size)});
       }},
      {"compile, no password", [&] { Unlink(program); }, [&] { wine(compiler_args(false, "")); }},
      {"recompile, no password", [&] { Relink(program, linked, recovered); },
       [&] { wine(compiler_args(true, "")); }},
      {"compile, password", [&] { Unlink(program); },
       [&] { wine(compiler_args(false, "secret")); }},
      {"recompile, password", [&] { Relink(program, linked, recovered); },
       [&] { wine(compiler_args(true, "secret")); }},
  };
  Measure(o.runs, cases);
  if (FileSize(program) <= static_cast<off_t>(size + 64) || !SameContents(recovered, script) ||
      !SameContents(plain_out, script)) {
    Fail("wine: a program did not give the expected file");
  }
  Print("Wine: mlxkit32.exe against copy_loop.exe (the same _lread/_hwrite calls)", cases);

  for (const auto& f : {plain_out, cp_out, lead_out, input, program, linked, recovered}) Unlink(f);
}

}  // namespace
}  // namespace mlx::bench

int main(int argc, char** argv) {
  using namespace mlx::bench;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) {
      o.size_mib = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--runs" && i + 1 < argc) {
      o.runs = std::atoi(argv[++i]);
    } else if (a == "--dir" && i + 1 < argc) {
      o.dir = argv[++i];
    } else if (a == "--wine") {
      o.wine = true;
    } else {
      std::fprintf(stderr, "usage: %s [--size MIB] [--runs N] [--dir DIR] [--wine]\n", argv[0]);
      return 2;
    }
  }
  std::filesystem::create_directories(o.dir);
  const size_t size = o.size_mib << 20;
  const std::string script = o.dir + "/script.bin";
  WriteScript(script, size);
  std::printf("Script of %zu MiB, best of %d runs each, rounds interleaved.\n", o.size_mib, o.runs);
  RunNative(o, script, size);
  RunCommand(o, script, size);
  if (o.wine) RunWine(o, script, size);
  unlink(script.c_str());
  return 0;
}
