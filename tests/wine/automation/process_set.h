// The processes a run watches: the started program and, when asked, every
// process it starts in turn.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace mlxauto {

class ProcessSet {
 public:
  ProcessSet() = default;
  ProcessSet(const ProcessSet&) = delete;
  ProcessSet& operator=(const ProcessSet&) = delete;
  ~ProcessSet();

  // The started program; the set owns `process` from now on.
  void AdoptRoot(HANDLE process, DWORD pid, std::string name);

  // Adds processes whose parent is in the set (a process snapshot per call).
  void DiscoverChildren();

  // 0 for the root, 1.. for descendants in order of discovery, -1 otherwise
  // (also for the id of a process of the set that has ended).
  int IndexOf(DWORD pid) const;

  // Handles of the processes of the set, by index; they may duplicate the
  // processes' own handles.
  std::vector<HANDLE> Handles() const;

  bool RootRunning() const;
  bool AnyRunning() const;
  // Index and executable name of each process of the set still running.
  std::vector<std::pair<int, std::string>> RunningOnes() const;
  DWORD RootExitCode() const;
  void TerminateAll(UINT exit_code);
  // Waits up to `ms` for every process of the set to end.
  void WaitAll(DWORD ms) const;

 private:
  struct Entry {
    DWORD pid;
    HANDLE handle;
    std::string name;
  };
  static bool Running(HANDLE process);
  bool StartedBy(HANDLE child, DWORD parent) const;

  std::vector<Entry> entries_;
};

}  // namespace mlxauto
