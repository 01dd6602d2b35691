// launcher_standin: the floor of the launcher benchmark. A kernel32-only
// window program that starts the command line in its own argument tail and
// ends with the started program's exit code once it has ended: what any
// launcher must do at the least, with none of the search, version gate or
// message thread. Built once plain and once (MLX_STANDIN_JOB) holding the
// started program in a job that ends it with the stand-in, as the launcher
// does, to show what the job costs on its own.
#include <windows.h>

#include <cstddef>

#include "text/argument_tail.h"

extern "C" {

// The compiler may clear the records below with memset; no C runtime here.
void* memset(void* destination, int value, size_t size) {
  auto* d = static_cast<unsigned char*>(destination);
  while (size-- > 0) *d++ = static_cast<unsigned char>(value);
  return destination;
}

void __stdcall StandInStart() {
  const LPSTR line = GetCommandLineA();
  const LPSTR tail = line + (mlx::FindArgumentTail(line) - line);
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  DWORD flags = 0;
#ifdef MLX_STANDIN_JOB
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  flags = CREATE_SUSPENDED;
#endif
  DWORD exit_code = 1;
  if (CreateProcessA(nullptr, tail, nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                     &process)) {
#ifdef MLX_STANDIN_JOB
    AssignProcessToJobObject(job, process.hProcess);
    ResumeThread(process.hThread);
#endif
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &exit_code);
  }
  ExitProcess(exit_code);
}

}  // extern "C"
