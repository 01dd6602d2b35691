// mlxkit: compiled programs for Windows, made and read on Linux.
#include "mlxkit/command/cli.h"

int main(int argc, char** argv) {
  return mlx::kit::RunMlxkit(argc, argv, mlx::kit::BuiltTemplates());
}
