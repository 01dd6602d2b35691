// Reference for the native benchmark: a plain user-space copy loop.
//   native_copy_loop BUFFER_BYTES INPUT OUTPUT
// Copies with read(2) and write(2) through one buffer of the given size.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const long size = std::atol(argv[1]);
  if (size <= 0) return 2;
  std::vector<char> buffer(static_cast<size_t>(size));
  const int in = open(argv[2], O_RDONLY);
  const int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0) return 1;
  for (;;) {
    const ssize_t count = read(in, buffer.data(), buffer.size());
    if (count == 0) break;
    if (count < 0) return 1;
    for (ssize_t done = 0; done < count;) {
      const ssize_t wrote = write(out, buffer.data() + done, static_cast<size_t>(count - done));
      if (wrote <= 0) return 1;
      done += wrote;
    }
  }
  return close(out) == 0 && close(in) == 0 ? 0 : 1;
}
