// job_probe.exe: runs a compiled program for the Wine tests of the
// launcher's job and reports through its exit code.
//
//   job_probe end <program>   starts the program, whose fixture interpreter
//                             starts "job_probe hold" and waits; ends the
//                             program; then the interpreter must end with it
//                             and the process it started must live on
//   job_probe nest <program> [tail]
//                             runs "<program>" [tail] inside a job of the
//                             probe's own (no breakaway) and ends with the
//                             program's exit code
//   job_probe hold <release> <ready> <pids file>
//                             (started by the interpreter) writes
//                             "<interpreter id> <own id>" to the file, sets
//                             event <ready>, waits for event <release> and
//                             ends with 42 once it is set
//
// Every wait has a bound of a minute or more, far beyond what any step takes:
// it only turns a hang into a failure.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr DWORD kBound = 60000;
constexpr UINT kHeldExit = 42;

// What `end` found, as its exit code.
enum EndResult : UINT {
  kEnded = 0,
  kNotStarted = 10,             // CreateProcessA refused the program
  kNeverReady = 11,             // the interpreter's child never reported
  kNoProcesses = 12,            // the reported processes could not be opened
  kChildHeldInJob = 13,         // the interpreter's child is in a job
  kInterpreterOutlived = 14,    // the interpreter ran on after its program ended
  kChildEndedWithProgram = 15,  // the interpreter's child did not live on
  kChildNotReleased = 16,       // the child did not end as released
  kBadUse = 2,
};

std::string SelfPath() {
  char path[MAX_PATH * 2] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  return path;
}

HANDLE Start(std::string line, DWORD flags, PROCESS_INFORMATION& process) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &process)) {
    return nullptr;
  }
  return process.hProcess;
}

// The id of the process that started this one, from its own entry.
DWORD ParentId() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}

int Hold(const char* release_name, const char* ready_name, const char* pids_path) {
  const HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, release_name);
  const HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ready_name);
  if (release == nullptr || ready == nullptr) return 3;
  FILE* pids = std::fopen(pids_path, "w");
  if (pids == nullptr) return 4;
  std::fprintf(pids, "%lu %lu\n", ParentId(), GetCurrentProcessId());
  std::fclose(pids);
  SetEvent(ready);
  return WaitForSingleObject(release, 2 * kBound) == WAIT_OBJECT_0 ? kHeldExit : 5;
}

UINT End(const std::string& program) {
  const std::string suffix = std::to_string(GetCurrentProcessId());
  const std::string release_name = "mlx-job-probe-release-" + suffix;
  const std::string ready_name = "mlx-job-probe-ready-" + suffix;
  const HANDLE release = CreateEventA(nullptr, TRUE, FALSE, release_name.c_str());
  const HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, ready_name.c_str());
  char directory[MAX_PATH * 2] = {};
  GetCurrentDirectoryA(sizeof directory, directory);
  const std::string pids_path = std::string(directory) + "\\job_probe.pids";
  DeleteFileA(pids_path.c_str());

  const std::string hold = "\"" + SelfPath() + "\" hold " + release_name + " " + ready_name +
                           " \"" + pids_path + "\"";
  SetEnvironmentVariableA("MLX_FIXTURE_START", hold.c_str());
  SetEnvironmentVariableA("MLX_FIXTURE_HOLD", release_name.c_str());

  PROCESS_INFORMATION launcher = {};
  if (Start("\"" + program + "\"", 0, launcher) == nullptr) return kNotStarted;

  UINT result = kEnded;
  HANDLE interpreter = nullptr;
  HANDLE child = nullptr;
  unsigned long interpreter_id = 0;
  unsigned long child_id = 0;
  if (WaitForSingleObject(ready, kBound) != WAIT_OBJECT_0) {
    result = kNeverReady;
  } else {
    FILE* pids = std::fopen(pids_path.c_str(), "r");
    if (pids != nullptr) {
      if (std::fscanf(pids, "%lu %lu", &interpreter_id, &child_id) != 2) interpreter_id = 0;
      std::fclose(pids);
    }
    constexpr DWORD kAccess = SYNCHRONIZE | PROCESS_QUERY_INFORMATION;
    if (interpreter_id != 0) interpreter = OpenProcess(kAccess, FALSE, interpreter_id);
    if (interpreter_id != 0) child = OpenProcess(kAccess, FALSE, child_id);
    BOOL child_in_job = TRUE;
    if (interpreter == nullptr || child == nullptr) {
      result = kNoProcesses;
    } else if (!IsProcessInJob(child, nullptr, &child_in_job) || child_in_job) {
      result = kChildHeldInJob;
    }
  }
  TerminateProcess(launcher.hProcess, 1);
  if (result == kEnded) {
    if (WaitForSingleObject(interpreter, kBound) != WAIT_OBJECT_0) {
      result = kInterpreterOutlived;
    } else if (WaitForSingleObject(child, 0) != WAIT_TIMEOUT) {
      result = kChildEndedWithProgram;
    }
  }
  // Lets whatever still waits go, whatever the outcome.
  SetEvent(release);
  DWORD child_exit = 0;
  if (result == kEnded && (WaitForSingleObject(child, kBound) != WAIT_OBJECT_0 ||
                           !GetExitCodeProcess(child, &child_exit) || child_exit != kHeldExit)) {
    result = kChildNotReleased;
  }
  return result;
}

UINT Nest(const std::string& line) {
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  PROCESS_INFORMATION program = {};
  if (job == nullptr || Start(line, CREATE_SUSPENDED, program) == nullptr) return kNotStarted;
  if (!AssignProcessToJobObject(job, program.hProcess)) {
    TerminateProcess(program.hProcess, 1);
    return 20;
  }
  ResumeThread(program.hThread);
  DWORD exit_code = 21;
  if (WaitForSingleObject(program.hProcess, kBound) != WAIT_OBJECT_0) {
    TerminateProcess(program.hProcess, 1);
    return 22;
  }
  GetExitCodeProcess(program.hProcess, &exit_code);
  return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 5) return Hold(argv[2], argv[3], argv[4]);
  if (mode == "end" && argc == 3) return static_cast<int>(End(argv[2]));
  if (mode == "nest" && argc >= 3) {
    std::string line = "\"" + std::string(argv[2]) + "\"";
    for (int i = 3; i < argc; ++i) line += std::string(" ") + argv[i];
    ExitProcess(Nest(line));
  }
  return kBadUse;
}
