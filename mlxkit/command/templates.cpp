// Looking up a built launcher template.
#include "mlxkit/command/templates.h"

namespace mlx::kit {

// Finds a built launcher template by id for the packaging code. A missing template, or one whose
// size is zero or too large for 32 bits, fails with the call a resource lookup would report.
const LauncherTemplate* FindTemplate(std::span<const LauncherTemplate> templates, uint16_t id) {
  for (const auto& t : templates) {
    if (t.id == id && t.bytes != nullptr) return &t;
  }
  return nullptr;
}

TemplateCall LockBuiltTemplate(std::span<const LauncherTemplate> templates, uint16_t id,
                               TemplateData& data) {
  const LauncherTemplate* t = FindTemplate(templates, id);
  if (t == nullptr) return TemplateCall::kFindResource;
  // This check is what makes the uint32_t cast below lossless.
  if (t->size == 0 || t->size > UINT32_MAX) return TemplateCall::kSizeofResource;
  data.bytes = t->bytes;
  data.size = static_cast<uint32_t>(t->size);
  return TemplateCall::kNone;
}

}  // namespace mlx::kit
