// The mlxkit command: arguments, password, output checks, one operation or
// inspect, exit status.
#pragma once

#include <span>

#include "mlxkit/command/templates.h"

namespace mlx::kit {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a refusal or failure, reported on stderr
inline constexpr int kExitUsage = 2;

int RunMlxkit(int argc, const char* const* argv, std::span<const LauncherTemplate> templates);

}  // namespace mlx::kit
