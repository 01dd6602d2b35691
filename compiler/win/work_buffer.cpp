// The operations' work buffer: movable global memory, locked while in use.
#include <windows.h>

#include "compiler/win/compiler.h"

namespace mlx {
namespace {

HGLOBAL g_buffer = nullptr;

}  // namespace

uint8_t* LockWorkBuffer(size_t size) {
  g_buffer = GlobalAlloc(GMEM_MOVEABLE, size);
  if (g_buffer == nullptr) return nullptr;
  void* locked = GlobalLock(g_buffer);
  if (locked == nullptr) {
    GlobalFree(g_buffer);
    g_buffer = nullptr;
    return nullptr;
  }
  return static_cast<uint8_t*>(locked);
}

void FreeWorkBuffer() {
  GlobalUnlock(g_buffer);
  GlobalFree(g_buffer);
  g_buffer = nullptr;
}

}  // namespace mlx
