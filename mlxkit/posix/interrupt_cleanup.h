// A run ended by SIGINT, SIGTERM or SIGHUP removes its named temporary
// outputs first, then ends by that signal's default action, so the caller
// sees the usual signal status and the outputs' directories keep no litter.
// A build places several outputs at once: each thread holds a name of its
// own in a small fixed table.
#pragma once

#include <csignal>
#include <functional>

namespace mlx::kit {

// Installs the handlers; a signal the process was started to ignore stays
// ignored. Calling it again changes nothing.
void RemoveTemporaryOnInterrupt();

// Blocks the three signals in this thread while it lives and keeps the
// table to itself: a named temporary file is created and its name held, or
// renamed or removed and its name dropped, inside one such scope, so that no
// signal comes between the file and the record of its name.
class InterruptsDeferred {
 public:
  InterruptsDeferred();
  ~InterruptsDeferred();
  InterruptsDeferred(const InterruptsDeferred&) = delete;
  InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;

 private:
  sigset_t previous_;
};

// The temporary name of this thread that an interrupt removes (a copy is
// kept), and forgetting it. Call both inside an InterruptsDeferred scope.
void HoldTemporaryName(const char* path);
void DropTemporaryName();

// The most threads that hold names at once.
inline constexpr unsigned kHeldNamesMax = 64;

// Runs `work`, which starts threads and joins them, with the three signals
// blocked in every thread and taken by a waiter thread of their own: on an
// interrupt it waits for the table (InterruptsDeferred), removes every name
// held, and ends the process by the signal's default action. A signal the
// process was started to ignore stays ignored.
void RunWithInterruptsWaited(const std::function<void()>& work);

}  // namespace mlx::kit
