// Runs the registered checks in order and prints their results.
#pragma once

#include "Check.h"

namespace target {

// The registered checks, sorted by Order then Driver name; at most `capacity` are returned.
UINTN CollectChecks(const TargetCheck** checks, UINTN capacity);
// Runs every registered check whose image is on the disk; the others are reported as skipped.
void RunChecks(CheckContext& context);

}  // namespace target
