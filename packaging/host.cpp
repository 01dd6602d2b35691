// Helpers shared by the operations and by every binding of their host.
#include "packaging/host.h"

#include "packaging/format.h"

namespace mlx {

static_assert(kTrailerSize == 64);

const char* TemplateCallName(TemplateCall call) {
  switch (call) {
    case TemplateCall::kNone: return "";
    case TemplateCall::kFindResource: return "FindResource";
    case TemplateCall::kSizeofResource: return "SizeofResource";
    case TemplateCall::kLoadResource: return "LoadResource";
    case TemplateCall::kLockResource: return "LockResource";
  }
  // Reached only for a value outside the enumerators; it gives the empty name, as kNone does.
  return "";
}

// Seeks back 64 bytes from the end, then needs a full read. A failing seek, or a read of 40 bytes,
// gives false.
bool ReadLast64Bytes(PackagingHost& host, FileHandle file, uint8_t (&trailer)[64]) {
  if (host.Seek(file, -static_cast<int64_t>(kTrailerSize), SeekOrigin::kEnd) == kFileError) {
    return false;
  }
  return host.Read(file, trailer, kTrailerSize) == static_cast<int32_t>(kTrailerSize);
}

}  // namespace mlx
