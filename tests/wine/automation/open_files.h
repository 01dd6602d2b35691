// The files another process holds open, read from the system's handle table.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace mlxauto {

// Paths (CP932, "Z:\dir\file") of the files, not directories, that process
// `pid` has handles to. False when the handle table or the process could
// not be read.
bool ListOpenFiles(DWORD pid, std::vector<std::string>& paths);

}  // namespace mlxauto
