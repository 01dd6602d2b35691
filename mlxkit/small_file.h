// Reading a small file (a password, an icon, a manifest) whole, up to a limit.
#pragma once

#include <cstddef>
#include <string>

namespace mlx::kit {

// Reads at most `limit` bytes of a file (or pipe) into `bytes`; false with
// errno set when it cannot be opened or read. A caller that must tell a file
// larger than its limit apart asks for one byte more.
bool ReadSmallFile(const char* path, size_t limit, std::string& bytes);

}  // namespace mlx::kit
