// mlxkit build: every program of a project file (project_file.h) compiled as
// its compile command line would, in parallel where the system lends threads.
#pragma once

#include <span>

#include "mlxkit/command/system.h"
#include "mlxkit/command/templates.h"

namespace mlx::kit {

inline constexpr const char* kDefaultProjectFile = "mlxkit.toml";

// The exit status: 0 when every program was built, 1 when any failed (the
// others are built all the same) or the versions from git cannot be had, 2
// when the project file cannot be read or is at fault (its line and column
// named).
int RunBuild(CommandSystem& system, const char* project_file,
             std::span<const LauncherTemplate> templates);

}  // namespace mlx::kit
