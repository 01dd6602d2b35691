// mlxkit.exe: the mlxkit command on Windows. The arguments come as UTF-16
// (wmain) and go to the command as UTF-8.
#include <string>
#include <vector>

#include "mlxkit/command/cli.h"
#include "mlxkit/windows/wide_text.h"
#include "mlxkit/windows/windows_system.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(mlx::kit::Utf8FromWide(argv[i]));
  std::vector<const char*> pointers;
  for (const auto& a : arguments) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  mlx::kit::WindowsSystem system;
  return mlx::kit::RunMlxkit(system, argc, pointers.data(), mlx::kit::BuiltTemplates());
}
