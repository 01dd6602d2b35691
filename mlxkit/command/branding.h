// compile's resource options applied to the 32-bit launcher template: the
// icon and manifest files read, the template given its new resources.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mlxkit/command/arguments.h"
#include "mlxkit/command/system.h"
#include "mlxkit/command/templates.h"

namespace mlx::kit {

class BrandedTemplates {
 public:
  // The templates with 5010 replaced by its copy with the resources that
  // `options` ask for. False with a one-line message when a file cannot be
  // read or a value is refused. A missing 5010 is left for the caller.
  bool Make(CommandSystem& system, const BrandingOptions& options, std::span<const LauncherTemplate> templates,
            std::string& error);

  std::span<const LauncherTemplate> templates() const { return templates_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<LauncherTemplate> templates_;
};

}  // namespace mlx::kit
