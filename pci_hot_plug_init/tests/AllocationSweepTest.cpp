// Every pool allocation of the hot-plug init driver failed in turn: the entry point and
// GetResourcePadding. A padding request that fails hands out no buffer and no state.
#include "platform/testing/AllocationSweep.h"
#include "protocols/PciHotPlugInit.h"

namespace fwp::testing {
namespace {

struct HotPlugWorld : SweepWorld {
  EFI_PCI_HOT_PLUG_INIT_PROTOCOL* hotPlug = nullptr;
  EFI_STATUS status = EFI_NOT_STARTED;
  VOID* padding = nullptr;
  EFI_HPC_STATE state = 0;
  EFI_HPC_PADDING_ATTRIBUTES attributes = EfiPaddingPciBus;
};

std::vector<SweepCase<HotPlugWorld>> Cases() {
  std::vector<SweepCase<HotPlugWorld>> cases;
  cases.push_back(EntryPointCase<HotPlugWorld>("PciHotPlugInit"));
  cases.push_back({"GetResourcePadding",
                   [](HotPlugWorld& w) {
                     w.Need("PciHotPlugInit");
                     w.hotPlug = w.Locate<EFI_PCI_HOT_PLUG_INIT_PROTOCOL>(EFI_PCI_HOT_PLUG_INIT_PROTOCOL_GUID);
                     ASSERT_NE(w.hotPlug, nullptr);
                   },
                   [](HotPlugWorld& w) {
                     w.status = w.hotPlug->GetResourcePadding(w.hotPlug, nullptr, 0, &w.state, &w.padding, &w.attributes);
                     return w.status;
                   },
                   [](HotPlugWorld& w) {
                     // The buffer handed out (freed here); after a failure nothing may be handed out.
                     std::ostringstream out;
                     if (w.status == EFI_NOT_STARTED) return out.str();
                     if (EFI_ERROR(w.status)) {
                       if (w.padding != nullptr || w.state != 0) out << "a failed request handed out padding or state";
                       return out.str();
                     }
                     out << HexText(w.padding, 278) << ' ' << w.state << ' ' << w.attributes;
                     w.bs()->FreePool(w.padding);
                     return out.str();
                   }});
  return cases;
}

class HotPlugAllocationSweep : public ::testing::TestWithParam<SweepCase<HotPlugWorld>> {};

TEST_P(HotPlugAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) { SweepAllocations(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Members, HotPlugAllocationSweep, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fwp::testing
