// Every pool allocation of the SMBIOS policy loader's entry point failed in turn, with the
// policy variable stored and without it: a start that fails installs no policy, writes no
// variable and leaves the provider's block as it was.
#include "platform/providers/policy/PlatformDefaultData.h"
#include "platform/testing/AllocationSweep.h"
#include "protocols/SmbiosPolicy.h"

namespace fwp::testing {
namespace {

struct SmbiosWorld : SweepWorld {
  PlatformDefaultData provider;
};

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

SweepCase<SmbiosWorld> Start(const char* name, bool stored) {
  SweepCase<SmbiosWorld> c = EntryPointCase<SmbiosWorld>(
      "SmbiosPolicyLoader",
      [stored](SmbiosWorld& w) {
        w.provider.SetBlock(DEFAULT_DATA_SMBIOS_POLICY, Bytes(32, 0x40));
        ASSERT_EQ(w.provider.Install(w.platform()), EFI_SUCCESS);
        if (stored) w.platform().Variables().Put(u"SmbiosPolicy", SMBIOS_POLICY_GUID, 7, Bytes(32, 0x90));
      },
      [](SmbiosWorld& w) {
        std::vector<uint8_t>* block = w.provider.Block(DEFAULT_DATA_SMBIOS_POLICY);
        return "block " + HexText(block->data(), block->size()) + '\n';
      });
  c.name = name;
  return c;
}

class SmbiosAllocationSweep : public ::testing::TestWithParam<SweepCase<SmbiosWorld>> {};

TEST_P(SmbiosAllocationSweep, AFailedAllocationChangesNothingOrNothingIsMissing) { SweepAllocations(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EntryPoint, SmbiosAllocationSweep,
                         ::testing::Values(Start("VariableStored", true), Start("NoVariable", false)),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace fwp::testing
