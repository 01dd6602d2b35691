// The console control handler that removes the held temporary names.
#include "mlxkit/windows/console_events.h"

#include <new>

namespace mlx::kit {
namespace {

// One name for each thread that places an output at the same time.
constexpr size_t kSlots = 64;

struct Slot {
  DWORD thread = 0;
  wchar_t* name = nullptr;  // a copy made by the holder, never by the handler
};

// Ready before main, so before any handler or host can use it. The handler
// does not call into the heap, whose lock another thread may hold at that
// moment: the holders copy the names, and once `ending` is set nobody
// changes or frees them.
struct Guard {
  Guard() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
  Slot held[kSlots];
  bool ending = false;
  bool installed = false;
};
Guard guard;

// Each file is open with FILE_SHARE_DELETE, so DeleteFileW marks it and the
// system removes it as the process ends and its handle closes; a rename that
// comes after the mark fails, one that came before leaves nothing of that
// name to delete. The process then ends at once: ExitProcess would run the
// libraries' shutdown from this thread while another may hold the heap's,
// the runtime's or libcrypto's locks.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EnterCriticalSection(&guard.section);
      guard.ending = true;
      LeaveCriticalSection(&guard.section);
      for (const Slot& slot : guard.held) {
        if (slot.name != nullptr) DeleteFileW(slot.name);
      }
      TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void RemoveTemporaryOnConsoleEvents() {
  if (guard.installed) return;
  guard.installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

bool HoldTemporaryName(const std::wstring& path) {
  wchar_t* copy = new (std::nothrow) wchar_t[path.size() + 1];
  if (copy == nullptr) return false;
  lstrcpyW(copy, path.c_str());
  const DWORD me = GetCurrentThreadId();
  wchar_t* replaced = nullptr;
  bool held = false;
  EnterCriticalSection(&guard.section);
  if (!guard.ending) {
    Slot* free_slot = nullptr;
    for (Slot& slot : guard.held) {
      if (slot.name != nullptr && slot.thread == me) {
        replaced = slot.name;
        slot.name = copy;
        held = true;
        break;
      }
      if (slot.name == nullptr && free_slot == nullptr) free_slot = &slot;
    }
    if (!held && free_slot != nullptr) {
      free_slot->thread = me;
      free_slot->name = copy;
      held = true;
    }
  }
  LeaveCriticalSection(&guard.section);
  delete[] (held ? replaced : copy);
  return held;
}

void DropTemporaryName() {
  const DWORD me = GetCurrentThreadId();
  wchar_t* dropped = nullptr;
  EnterCriticalSection(&guard.section);
  if (!guard.ending) {
    for (Slot& slot : guard.held) {
      if (slot.name != nullptr && slot.thread == me) {
        dropped = slot.name;
        slot.name = nullptr;
        break;
      }
    }
  }
  LeaveCriticalSection(&guard.section);
  delete[] dropped;
}

}  // namespace mlx::kit
