// The main dialog, shown when the compiler starts without arguments. Until
// it is built the compiler shows nothing and ends with exit code 0.
#include "compiler/win/compiler.h"

namespace mlx {

void RunMainDialog() {}

}  // namespace mlx
