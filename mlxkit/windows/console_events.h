// A run ended from the console (Ctrl+C, Ctrl+Break, the console closed, the
// user logging off, the system shutting down) removes its temporary output
// first, then ends with the status Windows gives a program ended by Ctrl+C
// (STATUS_CONTROL_C_EXIT), so the output's folder keeps no litter.
//
// The handler runs on a thread of its own while the main thread goes on. The
// name it removes is recorded before the file is created and dropped once
// the file is renamed or removed; a critical section guards only the copy of
// that name, never a call to the file system, so the handler never waits
// for a slow create or rename (console close allows a few seconds).
#pragma once

#include <windows.h>

#include <string>

namespace mlx::kit {

// Installs the handler; calling it again changes nothing.
void RemoveTemporaryOnConsoleEvents();

// Records the one temporary name the handler removes, before the file of that
// name is made. False when the name does not fit the record, or the handler
// has already begun (the process is ending): the file must then not be made.
bool HoldTemporaryName(const std::wstring& path);
// Forgets it: once the file is renamed, or removed, or was never made.
void DropTemporaryName();

}  // namespace mlx::kit
