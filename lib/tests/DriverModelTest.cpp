/*
 * Checks how LibInstallDriverModel puts a driver binding and up to three companion protocols on
 * one handle. Each test passes the fixture's protocol structures to it and then asks the boot
 * services, through Has, what the handle carries. Has looks at the handle stored in binding, so
 * its answer means something only after the install call has filled that field.
 */
#include "LibTest.h"

namespace fwp::testing {
namespace {

EFI_STATUS EFIAPI NeverSupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI NoStart(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI NoStop(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, UINTN, EFI_HANDLE*) { return EFI_SUCCESS; }

class DriverModelTest : public LibTest {
 protected:
  // Both handle fields start null, so a test that finds them set knows the library wrote them.
  EFI_DRIVER_BINDING_PROTOCOL binding{NeverSupported, NoStart, NoStop, 0x10, nullptr, nullptr};
  EFI_COMPONENT_NAME_PROTOCOL name{nullptr, nullptr, const_cast<CHAR8*>("eng")};
  EFI_DRIVER_CONFIGURATION_PROTOCOL configuration{};
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL diagnostics{};
  EFI_HANDLE image = nullptr;

  void SetUp() override {
    // A null handle makes the service create a new one and store it in image, which gives the
    // tests a real handle to install on.
    ASSERT_EQ(bs()->InstallProtocolInterface(&image, &EFI_LOADED_IMAGE_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &image),
              EFI_SUCCESS);
  }
  bool Has(const EFI_GUID& guid) {
    VOID* p = nullptr;
    return bs()->HandleProtocol(binding.DriverBindingHandle, &guid, &p) == EFI_SUCCESS;
  }
};

TEST_F(DriverModelTest, WithoutComponentNameInstallsTheBindingAlone) {
  ASSERT_EQ(LibInstallDriverModel(image, st(), &binding, image, nullptr, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(binding.ImageHandle, image);
  EXPECT_EQ(binding.DriverBindingHandle, image);
  EXPECT_TRUE(Has(EFI_DRIVER_BINDING_PROTOCOL_GUID));
  EXPECT_FALSE(Has(EFI_COMPONENT_NAME_PROTOCOL_GUID));
}

TEST_F(DriverModelTest, ANullBindingHandleGetsANewHandle) {
  ASSERT_EQ(LibInstallDriverModel(image, st(), &binding, nullptr, &name, &configuration, &diagnostics), EFI_SUCCESS);
  EXPECT_NE(binding.DriverBindingHandle, nullptr);
  EXPECT_NE(binding.DriverBindingHandle, image);
  EXPECT_TRUE(Has(EFI_COMPONENT_NAME_PROTOCOL_GUID));
  EXPECT_TRUE(Has(EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID));
  EXPECT_TRUE(Has(EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID));
}

TEST_F(DriverModelTest, StopsAtTheFirstFailingInstallationWithoutRollback) {
  // The first two installations, binding and component name, go through and the third, the driver
  // configuration, fails. The fault is set after SetUp, so the installation done there does not
  // count towards the two skipped.
  platform().Faults().FailService("InstallProtocolInterface", EFI_OUT_OF_RESOURCES, 1, /*skip=*/2);
  EXPECT_EQ(LibInstallDriverModel(image, st(), &binding, image, &name, &configuration, &diagnostics),
            EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Has(EFI_DRIVER_BINDING_PROTOCOL_GUID));
  EXPECT_TRUE(Has(EFI_COMPONENT_NAME_PROTOCOL_GUID));
  EXPECT_FALSE(Has(EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID));
  EXPECT_FALSE(Has(EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID));
}

}  // namespace
}  // namespace fwp::testing
