// mlxkit_held_fixture.exe: mlxkit_fixture.exe whose compile stops once the
// template is in the temporary file, says "held" on standard output and
// waits for a line on standard input; console_interrupt.exe presses Ctrl+C
// there.
#include <string>
#include <vector>

#include "held_system.h"
#include "mlxkit/command/cli.h"
#include "mlxkit/windows/wide_text.h"
#include "mlxkit/windows/windows_system.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(mlx::kit::Utf8FromWide(argv[i]));
  std::vector<const char*> pointers;
  for (const auto& a : arguments) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  mlx::kit::WindowsSystem system;
  mlx::test::HeldSystem held(system, mlx::test::SayHeldAndWaitForALine);
  return mlx::kit::RunMlxkit(held, argc, pointers.data(), mlx::kit::BuiltTemplates());
}
