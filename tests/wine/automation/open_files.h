// The files another process holds open, found through its handles.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace mlxauto {

// Paths (CP932, "Z:\dir\file") of the files, not directories, that
// `process` (opened with PROCESS_DUP_HANDLE) has handles to. False when its
// handles could not be read.
bool ListOpenFiles(HANDLE process, std::vector<std::string>& paths);

}  // namespace mlxauto
