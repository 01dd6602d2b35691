// Looking up a built launcher template.
#include "mlxkit/command/templates.h"

namespace mlx::kit {

const LauncherTemplate* FindTemplate(std::span<const LauncherTemplate> templates, uint16_t id) {
  for (const auto& t : templates) {
    if (t.id == id && t.bytes != nullptr) return &t;
  }
  return nullptr;
}

}  // namespace mlx::kit
