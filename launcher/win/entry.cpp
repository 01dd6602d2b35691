// Entry of mlxstb32: no C runtime, so the argument tail is cut from the
// process command line here; the process ends with the interpreter's exit
// code, or with the launcher's own code when it could not start it.
#include "launcher/core/child_command_line.h"
#include "launcher/win/launcher.h"
#include "launcher/win/texts.h"
#include "text/argument_tail.h"

namespace {

// The whole child command line is built here; see kCommandBufferSize.
char g_command[mlx::launcher::kCommandBufferSize];

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int) {
  using namespace mlx::launcher;
  RestrictLibrarySearch();
  if (const char* refusal = ReadOwnModulePath(instance)) {
    // Its own path has no form the interpreter could open.
    ShowLauncherPathMessage(refusal, ModulePath());
    return static_cast<int>(LaunchExit::kPathNotExpressible);
  }
  LaunchExit refusal;
  if (!LocateInterpreter(g_command, refusal) || !CheckInterpreterVersion(g_command, refusal)) {
    return static_cast<int>(refusal);
  }
  if (!BuildCommandLine(g_command, sizeof g_command, ModulePath(), tail)) {
    // Longer than any line CreateProcessA accepts: nothing is started.
    ShowLaunchFailure(g_command, ERROR_FILENAME_EXCED_RANGE);
    return static_cast<int>(LaunchExit::kCommandLineTooLong);
  }
  return static_cast<int>(RunInterpreter(g_command));
}

extern "C" void __stdcall LauncherStart() {
  const LPSTR line = GetCommandLineA();
  const LPSTR tail = line + (mlx::FindArgumentTail(line) - line);
  ExitProcess(static_cast<UINT>(WinMain(GetModuleHandleA(nullptr), nullptr, tail, SW_SHOWDEFAULT)));
}
