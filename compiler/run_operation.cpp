// One compile or recompile as both front ends run it.
#include "compiler/run_operation.h"

#include <cstring>

#include "packaging/digest.h"
#include "packaging/operations.h"

namespace mlx {

void RunOperation(PackagingHost& host, PackagingSettings& settings, Direction direction,
                  const char* password, const char* input_path) {
  settings.password_flags = 0;
  // Capped at kPasswordMax, so a longer password is cut to that many bytes and the copy never
  // passes the store.
  const size_t length = strnlen(password, kPasswordMax);
  std::memcpy(settings.password, password, length);
  settings.password[length] = '\0';
  // Runs after the flags are cleared and the text is in place, before either operation reads them.
  RunDigestStep(settings);

  if (direction == Direction::kRecompile) {
    RecompileProgram(host, settings, input_path);
  } else {
    CompileScript(host, settings, input_path);
  }
}

}  // namespace mlx
