// The deferred path: without a legacy BIOS, S3Save registers one notification and the block
// below 1 MB is obtained when the legacy BIOS arrives.
#include "S3TestSupport.h"

namespace fwp::testing {
namespace {

class LegacyBiosArrivalTest : public S3Test {
 protected:
  void SetUp() override {
    StartRecorder();
    RecordWrites(2);
    StartAcpi();
    StartS3();
    eventsBefore = platform().Events().OpenEventCount();
    ASSERT_EQ(Save(), EFI_NOT_FOUND);
    ASSERT_EQ(Context().LowMemoryBase, 0u);
    ASSERT_NE(Context().FacsBase, 0u);
    ASSERT_EQ(platform().Events().OpenEventCount(), eventsBefore + 1) << "one notification is waiting";
  }
  size_t eventsBefore = 0;
};

TEST_F(LegacyBiosArrivalTest, TheArrivingLegacyBiosFillsLowMemoryBaseAndTheWaitEnds) {
  Bytes before = RecordBytes();
  ASSERT_EQ(legacyBios->Install(), EFI_SUCCESS);
  ASSERT_EQ(legacyBios->FarCalls().size(), 1u);
  const FarCallRecord& call = legacyBios->FarCalls()[0];
  EXPECT_EQ(call.in.X.AX, 0x0006);
  EXPECT_EQ(call.in.X.CX, 256);
  EXPECT_TRUE(call.regionOpen);
  EXPECT_EQ(Context().LowMemoryBase, call.out.X.DS * 16u + call.out.X.BX);
  EXPECT_GE(Context().LowMemoryBase, 0xE0000u);
  EXPECT_EQ(region->Calls().size(), 2u);
  // Only LowMemoryBase changed.
  Bytes after = RecordBytes();
  std::memset(after.data() + offsetof(AcpiS3ContextRecord, LowMemoryBase), 0, 8);
  EXPECT_EQ(after, before);
  EXPECT_EQ(platform().Events().OpenEventCount(), eventsBefore) << "the notification event is closed";

  // A later legacy BIOS is not waited for any more.
  LegacyBiosStandIn another(platform(), *region);
  ASSERT_EQ(another.Install(), EFI_SUCCESS);
  EXPECT_TRUE(another.FarCalls().empty());
  EXPECT_EQ(legacyBios->FarCalls().size(), 1u);
}

TEST_F(LegacyBiosArrivalTest, TheNotificationRunsAtCallbackLevel) {
  EFI_TPL old = bs()->RaiseTPL(TPL_NOTIFY);
  ASSERT_EQ(legacyBios->Install(), EFI_SUCCESS);
  EXPECT_EQ(Context().LowMemoryBase, 0u) << "not while the level is above TPL_CALLBACK";
  bs()->RestoreTPL(old);
  EXPECT_NE(Context().LowMemoryBase, 0u);
}

TEST_F(LegacyBiosArrivalTest, WhileTheWaitIsPendingNoSecondNotificationIsRegistered) {
  // The notification runs but finds no legacy BIOS: it reports the locate failure and keeps
  // waiting with the one event it has.
  platform().Faults().FailService("LocateProtocol", EFI_NOT_FOUND, 1);
  ASSERT_EQ(legacyBios->Install(), EFI_SUCCESS);
  EXPECT_TRUE(legacyBios->FarCalls().empty());
  EXPECT_EQ(Context().LowMemoryBase, 0u);
  EXPECT_EQ(platform().Events().OpenEventCount(), eventsBefore + 1);

  // Nor when the record cannot be read: the block is obtained but not written anywhere.
  platform().Faults().FailService("GetVariable", EFI_DEVICE_ERROR, 1);
  LegacyBiosStandIn second(platform(), *region);
  ASSERT_EQ(second.Install(), EFI_SUCCESS);
  EXPECT_EQ(Context().LowMemoryBase, 0u);
  EXPECT_EQ(platform().Events().OpenEventCount(), eventsBefore + 1);

  LegacyBiosStandIn third(platform(), *region);
  ASSERT_EQ(third.Install(), EFI_SUCCESS);
  EXPECT_NE(Context().LowMemoryBase, 0u);
  EXPECT_EQ(platform().Events().OpenEventCount(), eventsBefore);
}

TEST_F(LegacyBiosArrivalTest, ALegacyBiosWhoseFarCallFailsDoesNotEndTheWait) {
  LegacyBiosStandIn broken(platform(), *region);
  BreakCallEntry(broken);
  ASSERT_EQ(broken.Install(), EFI_SUCCESS);
  ASSERT_EQ(broken.FarCalls().size(), 1u);
  EXPECT_TRUE(broken.FarCalls()[0].failed);
  EXPECT_EQ(Context().LowMemoryBase, 0u) << "no block was handed out";
  EXPECT_EQ(platform().Events().OpenEventCount(), eventsBefore + 1) << "still waiting";
  EXPECT_FALSE(region->Unlocked(0xE0000, 0x20000)) << "locked again after the failed call";

  // The next arrival runs the notification again; the first legacy BIOS found now works.
  BreakCallEntry(broken, false);
  ASSERT_EQ(legacyBios->Install(), EFI_SUCCESS);
  ASSERT_EQ(broken.Blocks().size(), 1u);
  EXPECT_EQ(Context().LowMemoryBase, broken.Blocks()[0].address);
  EXPECT_NE(Context().LowMemoryBase, 0u);
  EXPECT_EQ(platform().Events().OpenEventCount(), eventsBefore);
}

}  // namespace
}  // namespace fwp::testing
