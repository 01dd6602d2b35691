// Reading a small file (a password, an icon, a manifest) whole, up to a limit.
#include "mlxkit/posix/small_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "mlxkit/command/message_lines.h"
#include "mlxkit/posix/system_calls.h"

namespace mlx::kit {

bool ReadSmallFile(const char* path, size_t limit, bool streams_too, std::string& bytes,
                   int& cause) {
  const int fd = OpenForReadingWithoutWait(RealSystemCalls(), path, streams_too, cause);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  bytes.assign(limit, '\0');
  size_t done = 0;
  while (done < limit) {
    const ssize_t count = read(fd, bytes.data() + done, limit - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      cause = errno;
      close(fd);
      return false;
    }
    if (count == 0) break;
    done += static_cast<size_t>(count);
  }
  close(fd);
  bytes.resize(done);
  // A stream that ended at once had no writer (a FIFO nobody opened), or
  // one that wrote nothing: never what was meant as a file's contents.
  if (!regular && done == 0) {
    cause = kCauseEmptyStream;
    return false;
  }
  return true;
}

}  // namespace mlx::kit
