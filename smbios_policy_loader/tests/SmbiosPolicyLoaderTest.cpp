// SmbiosPolicyLoader: which bytes the installed policy block ends up holding for each state of
// the "SmbiosPolicy" variable, when the variable is written, and the entry point's failures.
#include <gtest/gtest.h>

#include <vector>

#include "platform/providers/policy/PlatformDefaultData.h"
#include "platform/testing/FwTest.h"
#include "protocols/SmbiosPolicy.h"

namespace {

using fwp::testing::SameBytes;

// Non-volatile (1), boot service (2) and runtime (4) access, written as a number so that the
// loader's own constant is checked against it.
constexpr UINT32 kAttributes = 0x7;

// Counts up from `seed`, modulo 256. With 32 bytes, seed 0x40 gives 0x40-0x5F and seed 0x90 gives
// 0x90-0xAF, so defaults and stored bytes cannot be confused.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

// The loader writes into the provider's block in place, so defaults_ keeps a separate copy to
// compare with and to restore from.
class SmbiosPolicyLoaderTest : public fwp::testing::PlatformTest {
 protected:
  static constexpr size_t kSize = 32;

  void SetUp() override {
    defaults_ = Bytes(kSize, 0x40);
    provider_.SetBlock(DEFAULT_DATA_SMBIOS_POLICY, defaults_);
    // A second block of another size and content, so that a request for the wrong identifier would
    // show.
    provider_.SetBlock(1, Bytes(8, 0xF0));
    ASSERT_EQ(provider_.Install(platform()), EFI_SUCCESS);
  }

  std::optional<fwp::Variable> Stored() { return platform().Variables().Find(u"SmbiosPolicy", SMBIOS_POLICY_GUID); }
  // The live block that the loader changes and installs, not a copy.
  std::vector<uint8_t>& Block() { return *provider_.Block(DEFAULT_DATA_SMBIOS_POLICY); }

  fwp::PlatformDefaultData provider_;
  std::vector<uint8_t> defaults_;
};

// The two flags are opposites in each case of the table: either the stored bytes reach the block,
// or the defaults stay in it and are written to the variable.
struct VariableCase {
  const char* name;
  std::optional<size_t> storedSize;  // none: no variable
  EFI_STATUS getVariableFault;       // 0: none
  bool expectWrite;                  // the defaults are stored in the variable
  bool expectStoredInBlock;          // the block holds the stored bytes (zero-filled to Size)
};

// For "Size - 4", 28 stored bytes 0x90-0xAB are followed by four zeros, not by the defaults' last
// four. For "Size + 1" the read fails because the buffer is too small, so the 33 bytes are
// replaced by the 32 defaults.
TEST_F(SmbiosPolicyLoaderTest, BlockContentsForEachVariableSize) {
  const std::vector<VariableCase> cases = {
      {"no variable", std::nullopt, 0, true, false},
      {"exactly Size", kSize, 0, false, true},
      {"Size - 4", kSize - 4, 0, false, true},
      {"1 byte", 1, 0, false, true},
      {"Size + 1", kSize + 1, 0, true, false},
      {"much larger", kSize * 4, 0, true, false},
      {"unreadable", kSize, EFI_DEVICE_ERROR, true, false},
  };
  for (const VariableCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one provider, and an earlier run may have left stored bytes in the block.
    Block() = defaults_;
    // Setting a size of 0 deletes the variable, so nothing from the case before remains.
    platform().Variables().Set(u"SmbiosPolicy", &SMBIOS_POLICY_GUID, 0, 0, nullptr);
    std::vector<uint8_t> stored;
    if (c.storedSize) {
      stored = Bytes(*c.storedSize, 0x90);
      platform().Variables().Put(u"SmbiosPolicy", SMBIOS_POLICY_GUID, kAttributes, stored);
    }
    // Only the last case sets this fault, so no other case can run into it.
    if (c.getVariableFault != 0) platform().Faults().FailService("GetVariable", c.getVariableFault);
    // Counted after the test's own changes to the variable, so the difference is the loader's
    // writes alone.
    size_t writes = platform().Variables().WriteCount();
    void* block = Block().data();

    fwp::ImageRecord& image = images().Run("SmbiosPolicyLoader");
    ASSERT_EQ(image.status, EFI_SUCCESS);
    // Asserted, because installs[0] is read next.
    ASSERT_EQ(image.installs.size(), 1u);
    EXPECT_EQ(image.installs[0].handle, image.handle) << "installed on the driver's own image handle";
    EXPECT_TRUE(fwp::SameGuid(image.installs[0].guid, SMBIOS_POLICY_GUID));
    EXPECT_EQ(image.installs[0].interface, block) << "the interface is the provider's block itself";
    EXPECT_EQ(image.poolAtExit, 0u) << "the read buffer is freed";

    std::vector<uint8_t> expectedBlock = defaults_;
    if (c.expectStoredInBlock) {
      // Zeros first, then the stored bytes over the start: the loader copies its whole zeroed
      // buffer, not just the bytes that were read.
      expectedBlock.assign(kSize, 0);
      std::copy(stored.begin(), stored.end(), expectedBlock.begin());
    }
    EXPECT_TRUE(SameBytes(expectedBlock, Block().data(), Block().size()));

    EXPECT_EQ(platform().Variables().WriteCount(), writes + (c.expectWrite ? 1 : 0));
    auto v = Stored();
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->attributes, kAttributes);
    // Either way the variable survives the run: rewritten with the defaults, or left exactly as
    // stored, without padding to the block's size.
    EXPECT_TRUE(SameBytes(c.expectWrite ? defaults_ : stored, v->data.data(), v->data.size()));
  }
  // Covers the runs of all the cases together.
  for (UINT32 id : provider_.Requests()) EXPECT_EQ(id, DEFAULT_DATA_SMBIOS_POLICY);
}

// The loader ignores the status of SetVariable: saving the defaults is not a condition for
// publishing them.
TEST_F(SmbiosPolicyLoaderTest, FailedDefaultsWriteStillInstallsTheDefaults) {
  platform().Faults().FailService("SetVariable", EFI_WRITE_PROTECTED);
  fwp::ImageRecord& image = images().Run("SmbiosPolicyLoader");
  EXPECT_EQ(image.status, EFI_SUCCESS);
  EXPECT_FALSE(Stored().has_value());
  EXPECT_TRUE(SameBytes(defaults_, Block().data(), Block().size()));
  EXPECT_EQ(Locate<VOID>(SMBIOS_POLICY_GUID), Block().data());
}

// `arrange` is a plain function pointer, so its lambdas capture nothing and receive the provider
// and platform as arguments.
struct EntryFailure {
  const char* name;
  void (*arrange)(fwp::PlatformDefaultData&, fwp::Platform&);
  EFI_STATUS expected;
};

TEST_F(SmbiosPolicyLoaderTest, EntryFailuresLeaveTheVariableAlone) {
  // One byte too long: a run that got as far as reading it would overwrite it with the defaults,
  // so an unchanged write count proves an earlier exit.
  platform().Variables().Put(u"SmbiosPolicy", SMBIOS_POLICY_GUID, kAttributes, Bytes(kSize + 1, 0x11));
  const std::vector<EntryFailure> cases = {
      {"provider refuses identifier 4",
       [](fwp::PlatformDefaultData& p, fwp::Platform&) {
         p.FailIdentifier(DEFAULT_DATA_SMBIOS_POLICY, EFI_UNSUPPORTED);
       },
       EFI_UNSUPPORTED},
      {"buffer allocation fails",
       [](fwp::PlatformDefaultData& p, fwp::Platform& pl) {
         // Lifts the refusal set by the case before, which would otherwise end this run before it
         // reaches the allocation.
         p.ClearFailures();
         pl.Faults().FailPoolAllocation(1);
       },
       EFI_OUT_OF_RESOURCES},
  };
  for (const EntryFailure& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange(provider_, platform());
    size_t writes = platform().Variables().WriteCount();
    fwp::ImageRecord& image = images().Run("SmbiosPolicyLoader");
    EXPECT_EQ(image.status, c.expected);
    EXPECT_TRUE(image.installs.empty());
    EXPECT_EQ(platform().Variables().WriteCount(), writes);
    EXPECT_TRUE(SameBytes(defaults_, Block().data(), Block().size()));
  }
  EXPECT_EQ(Locate<VOID>(SMBIOS_POLICY_GUID), nullptr);
}

// Installing is the loader's last step, and its status is returned as the entry point's own.
TEST_F(SmbiosPolicyLoaderTest, InstallationFailureIsReturned) {
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(images().Run("SmbiosPolicyLoader").status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Locate<VOID>(SMBIOS_POLICY_GUID), nullptr);
}

// A fixture of its own, because the SetUp of SmbiosPolicyLoaderTest installs a provider for each
// test.
class SmbiosPolicyLoaderNoProviderTest : public fwp::testing::PlatformTest {};

TEST_F(SmbiosPolicyLoaderNoProviderTest, MissingProviderIsReturnedWithoutVariableAccess) {
  size_t writes = platform().Variables().WriteCount();
  fwp::ImageRecord& image = images().Run("SmbiosPolicyLoader");
  // The status of LocateProtocol, passed on unchanged from the loader's first step.
  EXPECT_EQ(image.status, EFI_NOT_FOUND);
  EXPECT_TRUE(image.installs.empty());
  EXPECT_EQ(platform().Variables().WriteCount(), writes);
  EXPECT_FALSE(platform().Variables().Find(u"SmbiosPolicy", SMBIOS_POLICY_GUID).has_value());
}

}  // namespace
