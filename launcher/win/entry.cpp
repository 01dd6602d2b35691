// Entry of mlxstb32: no C runtime, so the argument tail is cut from the
// process command line here and the process ends with exit code 0.
#include "launcher/core/command_line.h"
#include "launcher/win/launcher.h"

namespace {

// The whole child command line is built here; see kCommandBufferSize.
char g_command[mlx::launcher::kCommandBufferSize];

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR tail, int) {
  using namespace mlx::launcher;
  InitMessages(instance);
  if (!LocateInterpreter(instance, g_command)) return 0;
  if (!CheckInterpreterVersion(g_command)) return 0;
  if (!BuildCommandLine(g_command, sizeof g_command, MessageCaption(), tail)) {
    // Longer than any line CreateProcessA accepts: nothing is started.
    ShowLaunchFailure(g_command, ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  RunInterpreter(g_command);
  return 0;
}

extern "C" void __stdcall LauncherStart() {
  const LPSTR line = GetCommandLineA();
  const LPSTR tail = line + (mlx::launcher::FindArgumentTail(line) - line);
  WinMain(GetModuleHandleA(nullptr), nullptr, tail, SW_SHOWDEFAULT);
  ExitProcess(0);
}
