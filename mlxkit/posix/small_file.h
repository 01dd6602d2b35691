// Reading a small file (a password, an icon, a manifest) whole, up to a limit.
#pragma once

#include <cstddef>
#include <string>

namespace mlx::kit {

// Reads at most `limit` bytes of a regular file into `bytes`; with
// `streams_too` also of a pipe, a FIFO or a character device (/dev/stdin),
// which must then give at least one byte. The open never waits (a FIFO
// without a writer reads as empty and is refused). False with `cause` set
// (see mlxkit/message_lines.h) when it cannot be opened or read, or is of
// another kind. A caller that must tell a file larger than its limit apart
// asks for one byte more.
bool ReadSmallFile(const char* path, size_t limit, bool streams_too, std::string& bytes,
                   int& cause);

}  // namespace mlx::kit
