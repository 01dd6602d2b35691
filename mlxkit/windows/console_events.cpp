// The console control handler that removes the held temporary name.
#include "mlxkit/windows/console_events.h"

namespace mlx::kit {
namespace {

// A long path's longest form, terminator included.
constexpr size_t kHeldSize = 32768;

// Ready before main, so before any handler or host can use it. The record is
// a fixed buffer: the handler must not call into the heap, whose lock the
// main thread may hold at that moment.
struct Guard {
  Guard() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
  wchar_t held[kHeldSize] = {};  // empty: none
  wchar_t taken[kHeldSize] = {}; // the handler's copy
  bool ending = false;
  bool installed = false;
};
Guard guard;

// The file is open with FILE_SHARE_DELETE, so DeleteFileW marks it and the
// system removes it as the process ends and its handle closes; a rename that
// comes after the mark fails, one that came before leaves nothing of that
// name to delete. The process then ends at once: ExitProcess would run the
// libraries' shutdown from this thread while the main thread may hold the
// heap's, the runtime's or libcrypto's locks.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EnterCriticalSection(&guard.section);
      guard.ending = true;
      lstrcpyW(guard.taken, guard.held);
      LeaveCriticalSection(&guard.section);
      if (guard.taken[0] != L'\0') DeleteFileW(guard.taken);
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
  if (path.size() >= kHeldSize) return false;
  EnterCriticalSection(&guard.section);
  const bool held = !guard.ending;
  if (held) lstrcpyW(guard.held, path.c_str());
  LeaveCriticalSection(&guard.section);
  return held;
}

void DropTemporaryName() {
  EnterCriticalSection(&guard.section);
  guard.held[0] = L'\0';
  LeaveCriticalSection(&guard.section);
}

}  // namespace mlx::kit
