// Runs the registered checks in order and prints their results.
#pragma once

#include "Check.h"

namespace target {

// The registered checks, sorted by Order then Driver name; at most `capacity` are returned, and
// `registered` receives how many there are.
UINTN CollectChecks(const TargetCheck** checks, UINTN capacity, UINTN* registered);
// Runs every registered check whose image is on the disk; the others are reported as skipped.
void RunChecks(CheckContext& context);

}  // namespace target
