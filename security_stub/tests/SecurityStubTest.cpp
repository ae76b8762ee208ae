// The security stub: every file named by a device path is accepted whatever its authentication
// status; a missing device path is refused.
#include <gtest/gtest.h>

#include "platform/core/DevicePathUtil.h"
#include "platform/testing/FwTest.h"
#include "protocols/SecurityArch.h"

namespace {

// Does not start the driver in SetUp, so that a test can arrange a failing service first or look
// at the image record.
class SecurityStubTest : public fwp::testing::PlatformTest {
 protected:
  EFI_SECURITY_ARCH_PROTOCOL* Start() {
    EXPECT_EQ(images().Run("SecurityStub").status, EFI_SUCCESS);
    return Locate<EFI_SECURITY_ARCH_PROTOCOL>(EFI_SECURITY_ARCH_PROTOCOL_GUID);
  }
};

// Runs from no bits set to all bits set, with combinations between; the answer must be the same
// for each.
const UINT32 kStatuses[] = {0, 0x00020002, 0x00020002 | 0x00080008, 0x00020002 | 0x00010001, 0x00040004, 0xFFFFFFFF};

TEST_F(SecurityStubTest, InstallsTheProtocolOnANewHandle) {
  fwp::ImageRecord& image = images().Run("SecurityStub");
  ASSERT_EQ(image.status, EFI_SUCCESS);
  ASSERT_EQ(image.installs.size(), 1u);
  // The driver passes a null handle, which makes the installation create a new one instead of
  // adding the protocol to the image's handle.
  EXPECT_NE(image.installs[0].handle, image.handle);
  EXPECT_TRUE(fwp::SameGuid(image.installs[0].guid, EFI_SECURITY_ARCH_PROTOCOL_GUID));
  EXPECT_EQ(image.poolAtExit, 0u) << "the interface record is static";
}

TEST_F(SecurityStubTest, AcceptsEveryFileNamedByADevicePath) {
  EFI_SECURITY_ARCH_PROTOCOL* security = Start();
  ASSERT_NE(security, nullptr);
  // Any well-formed path would do: the hook only compares the pointer with null.
  std::vector<uint8_t> path = fwp::DevicePathBuilder().PciRoot().Pci(0x1F, 0).Build();
  for (UINT32 status : kStatuses) {
    SCOPED_TRACE(status);
    EXPECT_EQ(security->FileAuthenticationState(security, status,
                                                reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(path.data())),
              EFI_SUCCESS);
  }
}

// The missing path alone decides the result, even with status 0.
TEST_F(SecurityStubTest, RefusesAMissingDevicePathForEveryStatus) {
  EFI_SECURITY_ARCH_PROTOCOL* security = Start();
  ASSERT_NE(security, nullptr);
  for (UINT32 status : kStatuses) {
    SCOPED_TRACE(status);
    EXPECT_EQ(security->FileAuthenticationState(security, status, nullptr), EFI_INVALID_PARAMETER);
  }
}

// The entry point returns the installation's status unchanged, and the protocol cannot be located
// afterwards.
TEST_F(SecurityStubTest, ReportsAFailedInstallation) {
  platform().Faults().FailService("InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES);
  fwp::ImageRecord& image = images().Run("SecurityStub");
  EXPECT_EQ(image.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Locate<VOID>(EFI_SECURITY_ARCH_PROTOCOL_GUID), nullptr);
}

}  // namespace
