// The processes a run watches: the started program and its descendants.
#include "process_set.h"

#include <tlhelp32.h>

namespace mlxauto {

ProcessSet::~ProcessSet() {
  for (const Entry& e : entries_) CloseHandle(e.handle);
}

void ProcessSet::AdoptRoot(HANDLE process, DWORD pid) { entries_.insert(entries_.begin(), {pid, process}); }

void ProcessSet::DiscoverChildren() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  struct Pair {
    DWORD pid, parent;
  };
  std::vector<Pair> all;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    all.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  CloseHandle(snapshot);

  // Repeat so that grandchildren found in the same snapshot join too.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Pair& p : all) {
      if (IndexOf(p.pid) >= 0 || IndexOf(p.parent) < 0) continue;
      HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, p.pid);
      if (!h) continue;
      entries_.push_back({p.pid, h});
      grew = true;
    }
  }
}

int ProcessSet::IndexOf(DWORD pid) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].pid == pid) return static_cast<int>(i);
  return -1;
}

std::vector<DWORD> ProcessSet::Pids() const {
  std::vector<DWORD> pids;
  for (const Entry& e : entries_) pids.push_back(e.pid);
  return pids;
}

bool ProcessSet::Running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

bool ProcessSet::RootRunning() const { return !entries_.empty() && Running(entries_[0].handle); }

bool ProcessSet::AnyRunning() const {
  for (const Entry& e : entries_)
    if (Running(e.handle)) return true;
  return false;
}

DWORD ProcessSet::RootExitCode() const {
  DWORD code = 0;
  if (!entries_.empty()) GetExitCodeProcess(entries_[0].handle, &code);
  return code;
}

void ProcessSet::TerminateAll(UINT exit_code) {
  for (const Entry& e : entries_)
    if (Running(e.handle)) TerminateProcess(e.handle, exit_code);
}

void ProcessSet::WaitAll(DWORD ms) const {
  for (const Entry& e : entries_) WaitForSingleObject(e.handle, ms);
}

}  // namespace mlxauto
