// The console control handler that removes the held temporary names.
#include "mlxkit/windows/console_events.h"

#include <map>

namespace mlx::kit {
namespace {

// Ready before main, so before any handler or scope can use it.
struct Guard {
  Guard() { InitializeCriticalSection(&section); }
  CRITICAL_SECTION section;
  std::map<DWORD, std::wstring> held;  // by the thread that placed each
  bool installed = false;
};
Guard guard;

// The file is open with FILE_SHARE_DELETE, so DeleteFileW marks it and the
// system removes it as the process ends and its handle closes. The section
// is never left: the process ends holding it, and a placement waiting on it
// never renames a file that is already marked.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      EnterCriticalSection(&guard.section);
      for (const auto& [thread, name] : guard.held) DeleteFileW(name.c_str());
      ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
    default:
      return FALSE;
  }
}

}  // namespace

void RemoveTemporaryOnConsoleEvents() {
  ConsoleEventsDeferred deferred;
  if (guard.installed) return;
  guard.installed = SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
}

ConsoleEventsDeferred::ConsoleEventsDeferred() { EnterCriticalSection(&guard.section); }
ConsoleEventsDeferred::~ConsoleEventsDeferred() { LeaveCriticalSection(&guard.section); }

void HoldTemporaryName(const std::wstring& path) { guard.held[GetCurrentThreadId()] = path; }
void DropTemporaryName() { guard.held.erase(GetCurrentThreadId()); }

}  // namespace mlx::kit
