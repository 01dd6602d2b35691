// Launcher templates: resources of type 500 in the compiler's own module.
#include <windows.h>

#include "compiler/win/windows_host.h"
#include "packaging/format.h"

namespace mlx {

// Returns the call that failed, or kNone; only on kNone is `data` filled, with a pointer into the
// module's loaded resource that stays valid while g_instance is loaded.
TemplateCall WindowsFiles::LockTemplate(uint16_t id, TemplateData& data) {
  HRSRC found = FindResourceA(g_instance, MAKEINTRESOURCEA(id),
                              MAKEINTRESOURCEA(kTemplateResourceType));
  if (found == nullptr) return TemplateCall::kFindResource;
  const DWORD size = SizeofResource(g_instance, found);
  // A resource of zero bytes counts as a failure, not as an empty template.
  if (size == 0) return TemplateCall::kSizeofResource;
  HGLOBAL loaded = LoadResource(g_instance, found);
  if (loaded == nullptr) return TemplateCall::kLoadResource;
  const void* locked = LockResource(loaded);
  if (locked == nullptr) return TemplateCall::kLockResource;
  data.bytes = static_cast<const uint8_t*>(locked);
  data.size = size;
  return TemplateCall::kNone;
}

}  // namespace mlx
