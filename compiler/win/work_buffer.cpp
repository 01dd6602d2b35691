// The operations' work buffer: movable global memory, locked while in use.
#include <windows.h>

#include "compiler/win/windows_host.h"

namespace mlx {

uint8_t* WindowsFiles::LockWorkBuffer(size_t size) {
  buffer_ = GlobalAlloc(GMEM_MOVEABLE, size);
  if (buffer_ == nullptr) return nullptr;
  void* locked = GlobalLock(buffer_);
  if (locked == nullptr) {
    GlobalFree(buffer_);
    buffer_ = nullptr;
    return nullptr;
  }
  return static_cast<uint8_t*>(locked);
}

void WindowsFiles::FreeWorkBuffer() {
  GlobalUnlock(buffer_);
  GlobalFree(buffer_);
  buffer_ = nullptr;
}

}  // namespace mlx
