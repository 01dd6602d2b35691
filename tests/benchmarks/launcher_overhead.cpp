// launcher_overhead LAUNCHER INTERPRETER WORKDIR [RUNS] [STANDIN STANDIN_JOB]
//
// Start-to-interpreter overhead of a compiled program: builds WORKDIR\bench.EXE
// from LAUNCHER and a one-line script, puts INTERPRETER beside it as
// MARLIX32.EXE, then times RUNS starts of the compiled program (launcher ->
// interpreter) against RUNS starts of the interpreter itself with the same
// command line the launcher would build, alternating them. A second process
// costs more than any launcher can save under Wine, so the floor to compare
// the launcher with is STANDIN, a kernel32-only program that only starts that
// command line and waits (and STANDIN_JOB, the same holding it in a job as
// the launcher does); when given, they take their turns in the same rounds.
// Prints the median and the spread (the middle half, 25th to 75th
// percentile) of each, and the ratios of the medians.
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

double Percentile(std::vector<double> values, size_t percent) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) * percent / 100];
}

double Median(const std::vector<double>& values) { return Percentile(values, 50); }

void PrintTimes(const char* what, const std::vector<double>& times) {
  std::printf("%-46s median %6.2f ms, middle half %6.2f to %6.2f ms\n", what, Median(times) * 1e3,
              Percentile(times, 25) * 1e3, Percentile(times, 75) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc == 6) {
    std::fprintf(stderr,
                 "usage: launcher_overhead LAUNCHER INTERPRETER WORKDIR [RUNS] "
                 "[STANDIN STANDIN_JOB]\n");
    return 2;
  }
  const std::string workdir = argv[3];
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 20;
  const bool with_standins = argc > 6;
  const std::string program = workdir + "\\bench.EXE";
  const std::string interpreter = workdir + "\\MARLIX32.EXE";
  if (!WriteCompiledProgram(argv[1], program) ||
      !CopyFileA(argv[2], interpreter.c_str(), FALSE)) {
    std::fprintf(stderr, "cannot prepare %s\n", workdir.c_str());
    return 1;
  }
  const std::string via_launcher = program + " a b";
  const std::string direct = interpreter + " " + program + " a b";
  const std::string via_standin = with_standins ? std::string(argv[5]) + " " + direct : "";
  const std::string via_standin_job = with_standins ? std::string(argv[6]) + " " + direct : "";

  // Warm the file cache and the loader.
  TimeRun(via_launcher);
  TimeRun(direct);
  if (with_standins) {
    TimeRun(via_standin);
    TimeRun(via_standin_job);
  }
  std::vector<double> launched, started, stood_in, stood_in_job;
  for (int i = 0; i < runs; ++i) {
    launched.push_back(TimeRun(via_launcher));
    started.push_back(TimeRun(direct));
    if (with_standins) {
      stood_in.push_back(TimeRun(via_standin));
      stood_in_job.push_back(TimeRun(via_standin_job));
    }
  }
  std::printf("runs: %d each, alternating\n", runs);
  PrintTimes("compiled program (launcher -> interpreter):", launched);
  PrintTimes("interpreter started directly:", started);
  if (with_standins) {
    PrintTimes("stand-in (kernel32 only) -> interpreter:", stood_in);
    PrintTimes("stand-in with the job -> interpreter:", stood_in_job);
  }
  std::printf("added by the launcher to a direct start (median): %.2f ms\n",
              (Median(launched) - Median(started)) * 1e3);
  std::printf("launcher / direct start (medians):  %.2f\n", Median(launched) / Median(started));
  if (with_standins) {
    std::printf("stand-in / direct start (medians):  %.2f\n", Median(stood_in) / Median(started));
    std::printf("launcher / stand-in (medians):      %.2f\n", Median(launched) / Median(stood_in));
    std::printf("stand-in with job / stand-in:       %.2f\n",
                Median(stood_in_job) / Median(stood_in));
  }
  return 0;
}
