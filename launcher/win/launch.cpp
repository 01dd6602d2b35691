// Version gate and launch: check the interpreter's file version, start it in
// a job that ends it with the launcher, wait.
#include "launcher/core/version.h"
#include "launcher/win/launcher.h"
#include "launcher/win/texts.h"

namespace mlx::launcher {
namespace {

// Only the start of the version resource is read; the fixed file info sits
// right behind its header.
char g_version_data[512];

static_assert(sizeof(STARTUPINFOA) == 68, "the startup record is handed on with cb = 68");

// Kept for starters that wait for this program to go idle
// (WaitForInputIdle, a 16-bit WinExec): a window program counts as busy
// until it first reads its queue, so they would wait until the script ends.
// Its own thread loads user32 while the interpreter starts. The launcher
// waits for that thread before it ends (it never blocks: the one message is
// its own). A thread ended in the middle of user32's start-up can leave the
// process unable to finish its exit: under Wine the server then kills it a
// second later, and whoever started it sees that instead of its exit code.
DWORD WINAPI PumpOneMessage(void*) {
  if (const FARPROC* user = User32()) {
    MSG message;
    As<decltype(&PostMessageA)>(user[kPostMessage])(nullptr, WM_NULL, 0, 0);
    if (As<decltype(&GetMessageA)>(user[kGetMessage])(&message, nullptr, 0, 0) > 0) {
      As<decltype(&TranslateMessage)>(user[kTranslateMessage])(&message);
      As<decltype(&DispatchMessageA)>(user[kDispatchMessage])(&message);
    }
  }
  return 0;
}

}  // namespace

bool CheckInterpreterVersion(const char* full_path, LaunchExit& refusal) {
  const FARPROC* version = Version();
  if (version == nullptr || !As<decltype(&GetFileVersionInfoA)>(version[kGetFileVersionInfo])(
                                full_path, 0, sizeof g_version_data, g_version_data)) {
    ShowLauncherPathMessage(kTextNoVersion, full_path);
    refusal = LaunchExit::kNoVersionInfo;
    return false;
  }
  // A resource without the fixed-info block, or with one shorter than the
  // record, may still be answered with success: the length decides.
  void* info = nullptr;
  UINT length = 0;
  if (!As<decltype(&VerQueryValueA)>(version[kVerQueryValue])(g_version_data, "\\", &info,
                                                              &length) ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    ShowLauncherMessage(kTextQueryValueFailed);
    refusal = LaunchExit::kVersionQueryFailed;
    return false;
  }
  if (!IsInterpreterVersionAccepted(static_cast<const VS_FIXEDFILEINFO*>(info)->dwFileVersionMS)) {
    ShowLauncherPathMessage(kTextVersionTooLow, full_path);
    refusal = LaunchExit::kVersionTooLow;
    return false;
  }
  return true;
}

DWORD RunInterpreter(char* command_line) {
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The interpreter runs in a job that ends it when the launcher's last
  // handle to the job closes, which is when the launcher ends, however it
  // is ended; what the interpreter starts itself leaves the job silently.
  // The handle stays open until then. It starts suspended, so that nothing
  // of it runs outside the job.
  const HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  // No application name: the first item of the line names the program. The
  // interpreter gets the launcher's environment and current directory.
  if (!CreateProcessA(nullptr, command_line, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                      nullptr, &startup, &process)) {
    ShowLaunchFailure(command_line, GetLastError());
    return static_cast<DWORD>(LaunchExit::kCreateProcessFailed);
  }
  // Where there is no job, or jobs cannot nest (a launcher already in a job
  // on Windows 7), the assignment fails and the interpreter runs without a
  // job of its own, as a plain start would.
  AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  // One message through the own queue, from a thread of its own, while
  // this one waits for the interpreter without a timeout.
  const HANDLE pump = CreateThread(nullptr, 0, PumpOneMessage, nullptr, 0, nullptr);
  // Its exit code only when the wait saw it end and the query answered:
  // never a 0 that nobody reported.
  DWORD exit_code;
  if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.hProcess, &exit_code)) {
    exit_code = static_cast<DWORD>(LaunchExit::kInterpreterUnseen);
  }
  CloseHandle(process.hProcess);
  if (pump != nullptr) WaitForSingleObject(pump, INFINITE);
  CloseHandle(process.hThread);
  return exit_code;
}

}  // namespace mlx::launcher
