// mlxkit_held_fixture: mlxkit_fixture whose compile stops once the template
// is in the temporary file, says "held" on standard output and waits for a
// line on standard input; the command table interrupts it there.
#include "held_system.h"
#include "mlxkit/command/cli.h"
#include "mlxkit/posix/posix_system.h"

int main(int argc, char** argv) {
  mlx::kit::PosixSystem system;
  mlx::test::HeldSystem held(system, mlx::test::SayHeldAndWaitForALine);
  return mlx::kit::RunMlxkit(held, argc, argv, mlx::kit::BuiltTemplates());
}
