// launcher_overhead LAUNCHER INTERPRETER WORKDIR [RUNS]
//
// Start-to-interpreter overhead of a compiled program: builds WORKDIR\bench.EXE
// from LAUNCHER and a one-line script, puts INTERPRETER beside it as
// MARLIX32.EXE, then times RUNS starts of the compiled program (launcher ->
// interpreter) against RUNS starts of the interpreter itself with the same
// command line the launcher would build, alternating the two. Prints the
// median and mean of each and their ratio.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "packaging/format.h"

namespace {

bool WriteCompiledProgram(const std::string& launcher, const std::string& output) {
  FILE* in = std::fopen(launcher.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<uint8_t> bytes;
  uint8_t chunk[4096];
  for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(in);
  const uint32_t body_offset = static_cast<uint32_t>(bytes.size());
  const std::string script = "echo benchmark\r\n";
  bytes.insert(bytes.end(), script.begin(), script.end());
  uint8_t trailer[mlx::kTrailerSize];
  mlx::BuildTrailer(trailer, mlx::PackagingSettings{}, body_offset);
  mlx::SetTrailerBodyLength(trailer, static_cast<uint32_t>(script.size()));
  bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
  FILE* out = std::fopen(output.c_str(), "wb");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && ok;
}

// Seconds from CreateProcessA to the end of the started process.
double TimeRun(std::string command_line) {
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  QueryPerformanceCounter(&start);
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    std::fprintf(stderr, "cannot start %s (%lu)\n", command_line.c_str(), GetLastError());
    std::exit(1);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  QueryPerformanceCounter(&end);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return static_cast<double>(end.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: launcher_overhead LAUNCHER INTERPRETER WORKDIR [RUNS]\n");
    return 2;
  }
  const std::string workdir = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
  const std::string program = workdir + "\\bench.EXE";
  const std::string interpreter = workdir + "\\MARLIX32.EXE";
  if (!WriteCompiledProgram(argv[1], program) ||
      !CopyFileA(argv[2], interpreter.c_str(), FALSE)) {
    std::fprintf(stderr, "cannot prepare %s\n", workdir.c_str());
    return 1;
  }
  const std::string via_launcher = program + " a b";
  const std::string direct = interpreter + " " + program + " a b";

  TimeRun(via_launcher);  // warm the file cache and the loader
  TimeRun(direct);
  std::vector<double> launched, started;
  for (int i = 0; i < runs; ++i) {
    launched.push_back(TimeRun(via_launcher));
    started.push_back(TimeRun(direct));
  }
  std::printf("runs: %d\n", runs);
  std::printf("compiled program (launcher -> interpreter): median %.2f ms, mean %.2f ms\n",
              Median(launched) * 1e3, Mean(launched) * 1e3);
  std::printf("interpreter started directly:               median %.2f ms, mean %.2f ms\n",
              Median(started) * 1e3, Mean(started) * 1e3);
  std::printf("added by the launcher (median): %.2f ms\n",
              (Median(launched) - Median(started)) * 1e3);
  std::printf("overhead ratio (median): %.2f\n", Median(launched) / Median(started));
  std::printf("overhead ratio (mean):   %.2f\n", Mean(launched) / Mean(started));
  return 0;
}
