// Signal handlers and the build's signal waiter, both removing the held
// temporary names before the process ends.
#include "mlxkit/posix/interrupt_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace mlx::kit {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// Any path the system takes; the host makes no temporary name longer. A
// slot's name is written only while it is not marked held.
struct HeldName {
  char name[PATH_MAX];
  volatile sig_atomic_t held;
};
HeldName held_names[kHeldNamesMax];
std::atomic<unsigned> slots_taken{0};
thread_local int own_slot = -1;

// Kept by InterruptsDeferred; the build's waiter takes it before it removes
// the names. Recursive: a host's scope may hold a name while another of its
// scopes is open.
std::recursive_mutex table_lock;

sigset_t InterruptSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kInterrupts) sigaddset(&set, s);
  return set;
}

// Only async-signal-safe calls here.
void RemoveHeldNames() {
  for (auto& slot : held_names) {
    if (slot.held != 0) unlink(slot.name);
  }
}

// SA_RESETHAND has already given the signal back its default action and
// SA_NODEFER lets the raise through at once: the process ends as if the
// handler had never been there.
void OnInterrupt(int signal_number) {
  RemoveHeldNames();
  raise(signal_number);
}

bool Ignored(int signal_number) {
  struct sigaction current {};
  sigaction(signal_number, nullptr, &current);
  return current.sa_handler == SIG_IGN;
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
  table_lock.lock();
}

InterruptsDeferred::~InterruptsDeferred() {
  table_lock.unlock();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void HoldTemporaryName(const char* path) {
  if (own_slot < 0) {
    const unsigned slot = slots_taken.fetch_add(1);
    // RunWithInterruptsWaited's callers start fewer threads than there are slots.
    if (slot >= kHeldNamesMax) return;
    own_slot = static_cast<int>(slot);
  }
  HeldName& slot = held_names[own_slot];
  slot.held = 0;
  std::strncpy(slot.name, path, sizeof slot.name - 1);
  slot.name[sizeof slot.name - 1] = '\0';
  slot.held = 1;
}

void DropTemporaryName() {
  if (own_slot >= 0) held_names[own_slot].held = 0;
}

void RunWithInterruptsWaited(const std::function<void()>& work) {
  sigset_t wanted;
  sigemptyset(&wanted);
  int wake = 0;
  for (const int s : kInterrupts) {
    if (Ignored(s)) continue;
    sigaddset(&wanted, s);
    if (wake == 0) wake = s;
  }
  if (wake == 0) {
    work();
    return;
  }
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &wanted, &previous);
  std::atomic<bool> done{false};
  // Started with the signals blocked, as every thread that `work` starts.
  std::thread waiter([&] {
    for (;;) {
      siginfo_t info{};
      const int s = sigwaitinfo(&wanted, &info);
      if (s < 0) continue;
      // The wake-up below, queued to this thread alone with a value no
      // other process knows.
      if (done.load() && info.si_code == SI_QUEUE && info.si_value.sival_ptr == &done) return;
      table_lock.lock();
      RemoveHeldNames();
      signal(s, SIG_DFL);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, s);
      raise(s);
      pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      // The process has ended by now.
    }
  });
  work();
  done.store(true);
  union sigval value {};
  value.sival_ptr = &done;
  pthread_sigqueue(waiter.native_handle(), wake, value);
  waiter.join();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace mlx::kit
