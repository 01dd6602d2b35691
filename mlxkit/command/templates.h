// The launcher templates built into mlxkit: the very files that mlxkit32.exe
// carries as its resources 5010 and 5000, embedded at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "packaging/host.h"

namespace mlx::kit {

struct LauncherTemplate {
  uint16_t id;                     // resource id in mlxkit32.exe: 5010 or 5000
  const char* file;                // the cross build's file: "mlxstb32.exe", "MLXSTB.EXE"
  const uint8_t* bytes = nullptr;  // null when this build has none
  size_t size = 0;
};

// Both templates, 5010 first; one that the cross build had not made when this
// build was configured has no bytes.
std::span<const LauncherTemplate> BuiltTemplates();

// The entry for `id` with bytes, or null.
const LauncherTemplate* FindTemplate(std::span<const LauncherTemplate> templates, uint16_t id);

// PackagingHost::LockTemplate over the built templates: a missing one fails
// as FindResource, an empty or oversized one as SizeofResource.
TemplateCall LockBuiltTemplate(std::span<const LauncherTemplate> templates, uint16_t id,
                               TemplateData& data);

}  // namespace mlx::kit
