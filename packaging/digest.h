// The digest step: password text -> digest, scrambling flag and password flag.
#pragma once

#include "packaging/settings.h"

namespace mlx {

// Runs once before every compile or recompile, after the caller has cleared
// the password flags and put the password text in place (possibly empty).
void RunDigestStep(PackagingSettings& settings);

}  // namespace mlx
