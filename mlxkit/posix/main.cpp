// mlxkit: compiled programs for Windows, made and read on Linux.
#include "mlxkit/command/cli.h"
#include "mlxkit/posix/posix_system.h"

int main(int argc, char** argv) {
  mlx::kit::PosixSystem system;
  return mlx::kit::RunMlxkit(system, argc, argv, mlx::kit::BuiltTemplates());
}
