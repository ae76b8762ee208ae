// DebugRecordEcho's start with each allocation it makes failing in turn (the hub's filter
// registration): a failed start leaves no filter, no protocol and no memory behind.
#include "platform/testing/AllocationSweep.h"

namespace fwp::testing {
namespace {

class EntryPointSweep : public ::testing::Test {};

TEST_F(EntryPointSweep, AFailedAllocationChangesNothingOrNothingIsMissing) {
  SweepAllocations(EntryPointCase<SweepWorld>("DebugRecordEcho", [](SweepWorld& w) { w.Need("DataHubService"); }));
}

}  // namespace
}  // namespace fwp::testing
