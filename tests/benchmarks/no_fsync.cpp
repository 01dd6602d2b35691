// Preloaded into a benchmarked command (LD_PRELOAD) to measure it without its
// flushes to disk: fsync and fdatasync succeed at once and do nothing.
extern "C" {
int fsync(int fd);
int fdatasync(int fd);
int fsync(int fd) { return fd < 0 ? -1 : 0; }
int fdatasync(int fd) { return fd < 0 ? -1 : 0; }
}
