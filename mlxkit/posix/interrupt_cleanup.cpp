// Signal handlers that remove the held temporary name before the process ends.
#include "mlxkit/posix/interrupt_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstring>

namespace mlx::kit {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Any path the system takes; the host makes no temporary name longer.
char held_name[PATH_MAX];
volatile sig_atomic_t name_held = 0;

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kInterrupts) sigaddset(&set, s);
  return set;
}

// Only async-signal-safe calls here. SA_RESETHAND has already given the
// signal back its default action and SA_NODEFER lets the raise through at
// once: the process ends as if the handler had never been there.
void OnInterrupt(int signal_number) {
  if (name_held != 0) unlink(held_name);
  raise(signal_number);
}

}  // namespace

void RemoveTemporaryOnInterrupt() {
  for (const int s : kInterrupts) {
    struct sigaction current {};
    sigaction(s, nullptr, &current);
    if (current.sa_handler == SIG_IGN || current.sa_handler == OnInterrupt) continue;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

InterruptsDeferred::InterruptsDeferred() {
  const sigset_t set = InterruptSet();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

InterruptsDeferred::~InterruptsDeferred() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void HoldTemporaryName(const char* path) {
  std::strncpy(held_name, path, sizeof held_name - 1);
  held_name[sizeof held_name - 1] = '\0';
  name_held = 1;
}

void DropTemporaryName() { name_held = 0; }

}  // namespace mlx::kit
