// The processes a run watches: the started program and its descendants.
#include "process_set.h"

#include <tlhelp32.h>

#include "lineage.h"

namespace mlxauto {

namespace {

std::uint64_t Ticks(const FILETIME& time) {
  return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

ProcessSet::~ProcessSet() {
  for (const Entry& e : entries_) CloseHandle(e.handle);
}

void ProcessSet::AdoptRoot(HANDLE process, DWORD pid, std::string name) {
  entries_.insert(entries_.begin(), {pid, process, std::move(name)});
}

void ProcessSet::DiscoverChildren() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  struct Listed {
    DWORD pid, parent;
    std::string name;
  };
  std::vector<Listed> all;
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    all.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
  CloseHandle(snapshot);

  // Repeat so that grandchildren found in the same snapshot join too.
  for (bool grew = true; grew;) {
    grew = false;
    for (const Listed& p : all) {
      if (IndexOf(p.pid) >= 0) continue;
      HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | PROCESS_DUP_HANDLE,
                             FALSE, p.pid);
      if (!h) continue;
      // An ended process (a snapshot may still list it) has nothing left to
      // wait for or answer.
      if (!Running(h) || !StartedBy(h, p.parent)) {
        CloseHandle(h);
        continue;
      }
      entries_.push_back({p.pid, h, p.name});
      grew = true;
    }
  }
}

// The parent id of a snapshot entry may name a process of the set that
// only took over the id of the entry's real creator (lineage.h).
bool ProcessSet::StartedBy(HANDLE child, DWORD parent) const {
  FILETIME child_created{}, unused{};
  if (!GetProcessTimes(child, &child_created, &unused, &unused, &unused)) return false;
  for (const Entry& e : entries_) {
    if (e.pid != parent) continue;
    FILETIME created{}, ended{};
    // Asked before the times: a process that ends in between counts as
    // running, and a child it created is still created after it started.
    const bool running = Running(e.handle);
    if (!GetProcessTimes(e.handle, &created, &ended, &unused, &unused)) continue;
    Lifetime lifetime{.created = Ticks(created), .ended = std::nullopt};
    if (!running) lifetime.ended = Ticks(ended);
    if (CreatedDuring(Ticks(child_created), lifetime)) return true;
  }
  return false;
}

// Only processes still running: an ended one's id may already name another.
int ProcessSet::IndexOf(DWORD pid) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].pid == pid && Running(entries_[i].handle)) return static_cast<int>(i);
  return -1;
}

std::vector<HANDLE> ProcessSet::Handles() const {
  std::vector<HANDLE> handles;
  for (const Entry& e : entries_) handles.push_back(e.handle);
  return handles;
}

bool ProcessSet::Running(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

bool ProcessSet::RootRunning() const { return !entries_.empty() && Running(entries_[0].handle); }

std::vector<std::pair<int, std::string>> ProcessSet::RunningOnes() const {
  std::vector<std::pair<int, std::string>> running;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (Running(entries_[i].handle)) running.emplace_back(static_cast<int>(i), entries_[i].name);
  return running;
}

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
