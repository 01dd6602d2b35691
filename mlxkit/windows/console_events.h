// A run ended from the console (Ctrl+C, Ctrl+Break, the console closed, the
// user logging off, the system shutting down) removes its temporary outputs
// first, then ends with the status Windows gives a program ended by Ctrl+C
// (STATUS_CONTROL_C_EXIT), so the outputs' folders keep no litter.
//
// The handler runs on a thread of its own while the others go on. Each
// thread that places an output (a build places several at once) records its
// temporary name before the file is created and drops it once the file is
// renamed or removed; a critical section guards only the record, never a
// call to the file system, so the handler never waits for a slow create or
// rename (console close allows a few seconds).
#pragma once

#include <windows.h>

#include <string>

namespace mlx::kit {

// Installs the handler; calling it again changes nothing.
void RemoveTemporaryOnConsoleEvents();

// Records the temporary name of this thread that the handler removes, before
// the file of that name is made. False when there is no room for it (more
// threads than the record holds, or no memory), or the handler has already
// begun (the process is ending): the file must then not be made.
bool HoldTemporaryName(const std::wstring& path);
// Forgets this thread's name: once the file is renamed, or removed, or was
// never made.
void DropTemporaryName();

}  // namespace mlx::kit
