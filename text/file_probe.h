// "Is this file missing?", the one question the command-line and association
// scans ask of the file system.
#pragma once

namespace mlx {

class FileProbe {
 public:
  // True unless a file of this name can be opened for reading.
  virtual bool IsFileMissing(const char* path) = 0;

 protected:
  ~FileProbe() = default;
};

}  // namespace mlx
