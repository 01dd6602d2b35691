// Program entry: a non-empty argument tail runs the command line, an empty
// one opens the main dialog. The exit code is 0 whatever happened.
#include <windows.h>

#include "compiler/command_line.h"
#include "compiler/win/compiler.h"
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
  if (*tail != '\0') {
    mlx::RunCommandLineOnWindows(tail);
  } else {
    mlx::RunMainDialog();
  }
  return 0;
}
