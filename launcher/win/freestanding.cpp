// The two memory routines the compiler may call on its own (struct clears and
// copies); the launcher links no C runtime that would provide them.
#include <cstddef>

extern "C" {

void* memset(void* destination, int value, size_t size) {
  auto* d = static_cast<unsigned char*>(destination);
  while (size-- > 0) *d++ = static_cast<unsigned char>(value);
  return destination;
}

void* memcpy(void* destination, const void* source, size_t size) {
  auto* d = static_cast<unsigned char*>(destination);
  const auto* s = static_cast<const unsigned char*>(source);
  while (size-- > 0) *d++ = *s++;
  return destination;
}

}  // extern "C"
