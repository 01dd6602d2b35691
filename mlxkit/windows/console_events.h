// A run ended from the console (Ctrl+C, Ctrl+Break, the console closed, the
// user logging off, the system shutting down) removes its temporary output
// first, then ends with the status Windows gives a program ended by Ctrl+C
// (STATUS_CONTROL_C_EXIT), so the output's folder keeps no litter.
//
// The handler runs on a thread of its own: the name it removes is guarded
// by a critical section, held while a temporary file is created and its
// name recorded, or renamed or removed and its name dropped, so that no
// event comes between the file and the record of its name.
#pragma once

#include <windows.h>

#include <string>

namespace mlx::kit {

// Installs the handler; calling it again changes nothing.
void RemoveTemporaryOnConsoleEvents();

// Holds the critical section while it lives.
class ConsoleEventsDeferred {
 public:
  ConsoleEventsDeferred();
  ~ConsoleEventsDeferred();
  ConsoleEventsDeferred(const ConsoleEventsDeferred&) = delete;
  ConsoleEventsDeferred& operator=(const ConsoleEventsDeferred&) = delete;
};

// The temporary name of this thread that the handler removes (a build
// places several outputs at once, one per thread), and forgetting it. Call
// both inside a ConsoleEventsDeferred scope.
void HoldTemporaryName(const std::wstring& path);
void DropTemporaryName();

}  // namespace mlx::kit
