// A run ended by SIGINT, SIGTERM or SIGHUP removes its named temporary
// output first, then ends by that signal's default action, so the caller
// sees the usual signal status and the output's directory keeps no litter.
#pragma once

#include <csignal>

namespace mlx::kit {

// Installs the handlers; a signal the process was started to ignore stays
// ignored. Calling it again changes nothing.
void RemoveTemporaryOnInterrupt();

// Blocks the three signals while it lives: a named temporary file is
// created and its name held, or renamed or removed and its name dropped,
// inside one such scope, so that no signal comes between the file and the
// record of its name.
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

 private:
  sigset_t previous_;
};

// The one temporary name that an interrupt removes (a copy is kept), and
// forgetting it. Call both inside an InterruptsDeferred scope.
void HoldTemporaryName(const char* path);
void DropTemporaryName();

}  // namespace mlx::kit
