/*
 * Runs small driver images through the test platform and checks the record each run leaves: its
 * status, whether it stays loaded, what it installed and what pool it still holds. The tests call
 * images().Run and then compare that record with what boot services and the platform itself
 * report.
 */
#include <algorithm>

#include "platform/testing/FwTest.h"
#include "protocols/BootScriptSave.h"

namespace fwp::testing {
namespace {

using DispatcherTest = PlatformTest;

TEST_F(DispatcherTest, AnImageThatRanOnceIsUnloadedAndItsWorkStays) {
  ImageRecord& image = images().Run("TestRunOnce");
  EXPECT_EQ(image.status, kRanOnceUnload);
  EXPECT_TRUE(image.unloaded);
  EXPECT_EQ(image.module, nullptr) << "nothing of it is installed, so it is unmapped";
  // Must equal the vendor GUID the RunOnce image passes to SetVariable, or Find would miss the
  // variable that has to outlive the image.
  const EFI_GUID vendor = {0x7E57, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  EXPECT_TRUE(platform().Variables().Find(u"RanOnce", vendor).has_value());
  VOID* li = nullptr;
  EXPECT_NE(bs()->HandleProtocol(image.handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &li), EFI_SUCCESS);
}

TEST_F(DispatcherTest, PoolLeftBehindByAnImageIsAttributedToIt) {
  auto before = Snapshot();
  ImageRecord& image = images().Run("TestLeaky");
  EXPECT_EQ(image.status, EFI_SUCCESS);
  EXPECT_EQ(image.poolAtExit, 1u);
  EXPECT_NE(Snapshot(), before) << "the leak check sees the block";
  auto blocks = platform().Memory().Outstanding();
  EXPECT_EQ(std::count_if(blocks.begin(), blocks.end(), [](auto& a) { return a.owner == "TestLeaky"; }), 1);
}

TEST_F(DispatcherTest, EveryImageGetsAHandleWithItsLoadedImageProtocol) {
  ImageRecord& image = images().Run("S3ScriptRecorder");
  VOID* found = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(image.handle, &EFI_LOADED_IMAGE_PROTOCOL_GUID, &found), EFI_SUCCESS);
  auto* li = static_cast<EFI_LOADED_IMAGE_PROTOCOL*>(found);
  EXPECT_EQ(li->SystemTable, st());
  EXPECT_EQ(li->ImageCodeType, EfiBootServicesCode);
  ASSERT_EQ(image.installs.size(), 1u);
  EXPECT_TRUE(SameGuid(image.installs[0].guid, EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID));
  // An unknown name has no record to carry a status, so Load reports it through a null result and
  // a filled error string.
  std::string error;
  EXPECT_EQ(images().Load("NoSuchImage", &error), nullptr);
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace fwp::testing
