// LegacyKeyTableHandoff's start with each allocation it makes failing in turn: a failed start
// writes nothing into low memory or the EBDA, installs no mailbox and leaks nothing.
#include <cstring>

#include "platform/machine/legacy/BiosDataArea.h"
#include "platform/providers/policy/PlatformHandoffTableSource.h"
#include "platform/testing/AllocationSweep.h"

namespace fwp::testing {
namespace {

struct HandoffWorld : SweepWorld {
  PlatformHandoffTableSource source;
};

TEST(HandoffAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) {
  SweepAllocations(EntryPointCase<HandoffWorld>(
      "LegacyKeyTableHandoff",
      [](HandoffWorld& w) {
        ASSERT_TRUE(BiosDataArea::Install(w.machine(), 0x9FC0));
        std::memset(w.machine().LowMemory() + 0x6000, 0xEE, 0x100);
        w.source.SetTable({0x3B, 0x00, 0x05, 0xAA, 0x44, 0x12, 0xFF, 0x00});
        ASSERT_EQ(w.source.Install(w.platform()), EFI_SUCCESS);
      },
      [](HandoffWorld& w) {
        const uint8_t* low = w.machine().LowMemory();
        return "table " + HexText(low + 0x6000, 0x100) + "\nebda " + HexText(low + 0x9FC00, 0x44) + '\n';
      }));
}

}  // namespace
}  // namespace fwp::testing
