// Registry changes and reads that a test asks for before its program runs.
#pragma once

#include <vector>

#include "protocol.h"

namespace mlxauto {

// Applies `ops` in order; values read go to report.reg_values, failures to
// report.problems. Deleting a key that does not exist is no failure.
void ApplyRegistry(const std::vector<RegOp>& ops, Report& report);

}  // namespace mlxauto
