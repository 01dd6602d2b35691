// The dialog's libraries (shell32 for dropped files, comdlg32 for Browse),
// loaded from the system directory only, when the dialog first needs them.
#pragma once

#include <windows.h>
#include <commdlg.h>
#include <shellapi.h>

namespace mlx {

// Limits the process's own library search to the system directory where the
// system offers that (SetDefaultDllDirectories); called first thing.
void RestrictLibrarySearch();

// The calls of the same names; each fails as its system call does when its
// library cannot be loaded from the system directory.
void DragAcceptFilesFromSystem(HWND window, BOOL accept);
UINT DragQueryFileFromSystem(HDROP drop, UINT index, char* path, UINT size);
UINT DragQueryFileWFromSystem(HDROP drop, UINT index, wchar_t* path, UINT size);
BOOL DragQueryPointFromSystem(HDROP drop, POINT* point);
void DragFinishFromSystem(HDROP drop);
BOOL GetOpenFileNameWFromSystem(OPENFILENAMEW* record);

}  // namespace mlx
