// The code page 932 character stepper, and the byte stepper.
#include "text/char_stepper.h"

namespace mlx {

const char* NextCp932Char(const char* p) {
  if (*p == '\0') return p;
  const auto lead = static_cast<unsigned char>(*p);
  const bool is_lead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  if (is_lead && p[1] != '\0') return p + 2;
  return p + 1;
}

const char* NextByte(const char* p) { return *p == '\0' ? p : p + 1; }

}  // namespace mlx
