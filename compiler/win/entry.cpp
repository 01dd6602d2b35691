// Program entry: a non-empty argument tail runs the command line and ends
// with its exit code; an empty one opens the main dialog and ends with 0.
#include <windows.h>

#include "compiler/command_line_front_end.h"
#include "compiler/win/windows_host.h"
#include "compiler/win/system_libraries.h"

namespace mlx {

HINSTANCE g_instance = nullptr;
PackagingSettings g_settings;

}  // namespace mlx

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR /*tail*/, int /*show*/) {
  mlx::g_instance = instance;
  mlx::RestrictLibrarySearch();
  // The tail is taken from the process command line by our own rule rather
  // than from the start-up code's, which treats every control character as
  // a separator.
  const char* tail = mlx::FindArgumentTail(GetCommandLineA());
  if (*tail == '\0') {
    mlx::RunMainDialog();
    return 0;
  }
  mlx::WindowsFiles files;
  mlx::WindowsFeedback feedback;
  return mlx::RunCommandLine(tail, files, feedback, mlx::g_settings);
}
