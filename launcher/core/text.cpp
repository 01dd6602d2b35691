// Bounded zero-terminated byte strings for the launcher.
#include "launcher/core/text.h"

namespace mlx::launcher {

size_t TextLength(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// With no room at all nothing is written, not even a terminator; otherwise the buffer is emptied
// so that the append starts at offset 0.
bool CopyText(char* buffer, size_t capacity, const char* text) {
  if (capacity == 0) return false;
  buffer[0] = '\0';
  return AppendText(buffer, capacity, text);
}

bool AppendText(char* buffer, size_t capacity, const char* text) {
  size_t at = TextLength(buffer);
  if (at >= capacity) return false;
  while (*text != '\0') {
    // One byte is always kept for the terminator: with capacity 4 and an empty buffer, "abcd"
    // leaves "abc" and returns false.
    if (at + 1 >= capacity) {
      buffer[at] = '\0';
      return false;
    }
    buffer[at++] = *text++;
  }
  buffer[at] = '\0';
  return true;
}

bool ContainsBlank(const char* text) { return ContainsByte(text, ' '); }

bool ContainsByte(const char* text, char byte) {
  for (; *text != '\0'; ++text) {
    if (*text == byte) return true;
  }
  return false;
}

}  // namespace mlx::launcher
