// Reading a small file (a password, an icon, a manifest) whole, up to a limit.
#include "mlxkit/small_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mlx::kit {

bool ReadSmallFile(const char* path, size_t limit, std::string& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.assign(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    const ssize_t count = read(fd, bytes.data() + done, limit - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return false;
    }
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  close(fd);
  bytes.resize(done);
  return true;
}

}  // namespace mlx::kit
