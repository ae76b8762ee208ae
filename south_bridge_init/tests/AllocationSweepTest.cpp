// SouthBridgeInit's start with each allocation of the boot script recorder it calls failing in
// turn: no crash and no damaged pool block, whatever the recorder answers.
#include "SouthBridgeFixture.h"
#include "platform/testing/AllocationSweep.h"

namespace fwp::testing {
namespace {

struct BridgeWorld : SweepWorld {
  SouthBridgeConfig machineConfig;
  std::unique_ptr<SouthBridgePolicyProvider> policy;
};

// The resume script the start recorded (closed and freed here).
std::string Script(BridgeWorld& w) {
  auto* script = w.Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
  EFI_PHYSICAL_ADDRESS address = 0;
  if (script == nullptr || EFI_ERROR(script->CloseTable(script, 0, &address))) return "no script\n";
  auto* image = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(address));
  UINT32 length = 0;
  std::memcpy(&length, image + 5, 4);
  std::string out = "script " + HexText(image + 13, length - 13) + '\n';
  w.bs()->FreePool(image);
  return out;
}

TEST(SouthBridgeAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) {
  SweepCase<BridgeWorld> c = EntryPointCase<BridgeWorld>(
      "SouthBridgeInit",
      [](BridgeWorld& w) {
        w.machineConfig.hda.clock = [&w] { return w.platform().Events().Now(); };
        w.machine().Own<SouthBridge>(w.machine(), w.machineConfig);
        w.policy = std::make_unique<SouthBridgePolicyProvider>(SouthBridgePolicyConfig{});
        ASSERT_EQ(w.policy->Install(w.platform()), EFI_SUCCESS);
        w.Need("S3ScriptRecorder");
      },
      Script);
  // The driver's rules have the bring-up go on when a Write to the recorder fails: the hardware
  // is configured, and the resume script then lacks that entry. A degraded resume script, not
  // a fault of this driver; the sweep still holds every run to no crash, no pool block written
  // past its end and no bad free, and a failed start to nothing changed.
  c.degradedSuccess = "a failed Write leaves its entry out of the resume script";
  EXPECT_GT(SweepAllocations(c), 0u);
}

}  // namespace
}  // namespace fwp::testing
