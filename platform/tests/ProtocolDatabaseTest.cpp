/*
 * Exercises the handle and protocol database: installing, finding and removing interfaces, arrival
 * notifications, and connecting drivers to controllers. Most tests install the address of a local
 * integer as the interface, since only the pointer's identity matters. The connect tests use a
 * fake driver whose three callbacks work through the same boot services, so its open records
 * decide whether it can start and what has to be stopped. Those callbacks reach the driver's state
 * through a global that the fixture sets before it installs the binding.
 */
#include <vector>

#include "platform/testing/FwTest.h"

namespace fwp::testing {
namespace {

const EFI_GUID kAlpha = {0xA1FA0000, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const EFI_GUID kBeta = {0xBE7A0000, 2, 2, {2, 2, 2, 2, 2, 2, 2, 2}};

using ProtocolDatabaseTest = PlatformTest;

TEST_F(ProtocolDatabaseTest, InstallLocateAndUninstall) {
  int a = 1, b = 2;
  EFI_HANDLE h = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&h, &kAlpha, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  ASSERT_NE(h, nullptr);
  // A handle holds one interface per GUID, so the repeat is refused even though the pointer
  // differs.
  EXPECT_EQ(bs()->InstallProtocolInterface(&h, &kAlpha, EFI_NATIVE_INTERFACE, &b), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Locate<int>(kAlpha), &a);
  VOID* found = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(h, &kBeta, &found), EFI_UNSUPPORTED);
  // Removal has to match both the GUID and the interface pointer, so a caller cannot remove an
  // interface by its GUID alone.
  EXPECT_EQ(bs()->UninstallProtocolInterface(h, &kAlpha, &b), EFI_NOT_FOUND) << "wrong interface";
  EXPECT_EQ(bs()->UninstallProtocolInterface(h, &kAlpha, &a), EFI_SUCCESS);
  EXPECT_EQ(Locate<int>(kAlpha), nullptr);
  // The handle went away with its last protocol.
  EXPECT_EQ(bs()->HandleProtocol(h, &kAlpha, &found), EFI_INVALID_PARAMETER);
}

TEST_F(ProtocolDatabaseTest, InstallMultipleIsAllOrNothing) {
  int a = 1, b = 2;
  EFI_HANDLE h = nullptr;
  // The list is GUID and interface pairs, ended by a null in the place of the next GUID.
  ASSERT_EQ(bs()->InstallMultipleProtocolInterfaces(&h, &kAlpha, &a, &kBeta, &b, nullptr), EFI_SUCCESS);
  EFI_HANDLE* handles = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs()->LocateHandleBuffer(ByProtocol, &kBeta, nullptr, &count, &handles), EFI_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(handles[0], h);
  bs()->FreePool(handles);

  // A second pair that repeats a protocol fails and leaves no trace of the first pair.
  EFI_HANDLE other = nullptr;
  int c = 3;
  EXPECT_EQ(bs()->InstallMultipleProtocolInterfaces(&other, &kBeta, &c, &kBeta, &c, nullptr), EFI_INVALID_PARAMETER);
  // The first pair had created a handle, so the rollback must also undo that and leave the
  // caller's variable null.
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(platform().Protocols().HandlesWith(kBeta).size(), 1u);

  // kAlpha matches and is removed first. kBeta then fails because its interface is &b and not &c,
  // so kAlpha has to be installed again.
  EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(h, &kAlpha, &a, &kBeta, &c, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Locate<int>(kAlpha), &a) << "the failed uninstall put the first protocol back";
  EXPECT_EQ(bs()->UninstallMultipleProtocolInterfaces(h, &kAlpha, &a, &kBeta, &b, nullptr), EFI_SUCCESS);
  EXPECT_EQ(bs()->LocateHandleBuffer(ByProtocol, &kBeta, nullptr, &count, &handles), EFI_NOT_FOUND);
}

TEST_F(ProtocolDatabaseTest, LocateHandleReportsTheSizeItNeeds) {
  int a = 1;
  EFI_HANDLE h1 = nullptr, h2 = nullptr;
  bs()->InstallProtocolInterface(&h1, &kAlpha, EFI_NATIVE_INTERFACE, &a);
  bs()->InstallProtocolInterface(&h2, &kAlpha, EFI_NATIVE_INTERFACE, &a);
  // Sizes are in bytes. Room for 4 holds one 4-byte handle, and the two matches need 8, which the
  // failed call writes back so that the second call can succeed. The numbers hold for 32-bit
  // pointers.
  UINTN size = 4;
  EFI_HANDLE buffer[2];
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &kAlpha, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 8u);
  ASSERT_EQ(bs()->LocateHandle(ByProtocol, &kAlpha, nullptr, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(buffer[0], h1);
  EXPECT_EQ(buffer[1], h2);
  EXPECT_EQ(bs()->LocateHandle(ByProtocol, &kBeta, nullptr, &size, buffer), EFI_NOT_FOUND);
}

// Context for OnArrival. The registration has to be filled in by RegisterProtocolNotify before the
// first arrival, because the callback searches with it.
struct NotifyState {
  int runs = 0;
  VOID* registration = nullptr;
  std::vector<VOID*> seen;
  bool closeSelf = false;
};

// Drains every interface that is new to this registration: each LocateProtocol call with the key
// hands out the next one and fails when none is left. With a null key the search would find the
// same first interface each time, and the loop would not end.
VOID EFIAPI OnArrival(EFI_EVENT event, VOID* context) {
  auto* state = static_cast<NotifyState*>(context);
  ++state->runs;
  EFI_BOOT_SERVICES* bs = Platform::Current().BootServices();
  VOID* interface = nullptr;
  while (bs->LocateProtocol(&kAlpha, state->registration, &interface) == EFI_SUCCESS) state->seen.push_back(interface);
  if (state->closeSelf) bs->CloseEvent(event);
}

TEST_F(ProtocolDatabaseTest, ProtocolNotifyHandsOutEachNewInterfaceOnce) {
  NotifyState state;
  EFI_EVENT event;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnArrival, &state, &event), EFI_SUCCESS);
  ASSERT_EQ(bs()->RegisterProtocolNotify(&kAlpha, event, &state.registration), EFI_SUCCESS);
  int a = 1, b = 2, unrelated = 3;
  EFI_HANDLE h = nullptr, h2 = nullptr, h3 = nullptr;
  bs()->InstallProtocolInterface(&h3, &kBeta, EFI_NATIVE_INTERFACE, &unrelated);
  // Installing kBeta does not signal an event registered for kAlpha.
  EXPECT_EQ(state.runs, 0);
  bs()->InstallProtocolInterface(&h, &kAlpha, EFI_NATIVE_INTERFACE, &a);
  bs()->InstallProtocolInterface(&h2, &kAlpha, EFI_NATIVE_INTERFACE, &b);
  // The test runs below TPL_CALLBACK, so the notification runs inside each install and the two
  // arrivals are not merged into one run.
  EXPECT_EQ(state.runs, 2);
  EXPECT_EQ(state.seen, (std::vector<VOID*>{&a, &b}));
}

TEST_F(ProtocolDatabaseTest, ANotificationMayCloseItsOwnEventDuringTheInstall) {
  NotifyState state;
  // OnArrival then closes the event while the install that signalled it is still in progress, so
  // the core must cope with a registration vanishing under it. The second install finds nobody to
  // notify.
  state.closeSelf = true;
  EFI_EVENT event;
  ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnArrival, &state, &event), EFI_SUCCESS);
  ASSERT_EQ(bs()->RegisterProtocolNotify(&kAlpha, event, &state.registration), EFI_SUCCESS);
  int a = 1, b = 2;
  EFI_HANDLE h = nullptr, h2 = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&h, &kAlpha, EFI_NATIVE_INTERFACE, &a), EFI_SUCCESS);
  ASSERT_EQ(bs()->InstallProtocolInterface(&h2, &kAlpha, EFI_NATIVE_INTERFACE, &b), EFI_SUCCESS);
  EXPECT_EQ(state.runs, 1) << "a closed event is forgotten by its registration";
}

// A driver that binds to handles carrying kAlpha and makes one child carrying kBeta.
struct FakeDriver {
  EFI_DRIVER_BINDING_PROTOCOL binding;
  EFI_HANDLE child = nullptr;
  int childInterface = 7;
  int starts = 0;
  int stops = 0;
};
// The binding callbacks receive only the binding and handles, so they find the child and the
// counters through this pointer.
FakeDriver* driver = nullptr;

// Probes by making the same BY_DRIVER open that FakeStart needs. On a controller this driver
// already manages, the open returns EFI_ALREADY_STARTED, which counts as an error, so a second
// connect finds no driver.
EFI_STATUS EFIAPI FakeSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = Platform::Current().BootServices();
  VOID* p = nullptr;
  EFI_STATUS s = bs->OpenProtocol(controller, &kAlpha, &p, This->DriverBindingHandle, controller,
                                  EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(s)) return s;
  // The probe must not keep its open, or the one in FakeStart would fail as already started.
  bs->CloseProtocol(controller, &kAlpha, This->DriverBindingHandle, controller);
  return EFI_SUCCESS;
}

// Keeps the BY_DRIVER open as the mark that the controller is managed, then creates the child.
// driver->child must be null here so that the install makes a new handle.
EFI_STATUS EFIAPI FakeStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_BOOT_SERVICES* bs = Platform::Current().BootServices();
  VOID* p = nullptr;
  EFI_STATUS s = bs->OpenProtocol(controller, &kAlpha, &p, This->DriverBindingHandle, controller,
                                  EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(s)) return s;
  bs->InstallProtocolInterface(&driver->child, &kBeta, EFI_NATIVE_INTERFACE, &driver->childInterface);
  // Records the child as a user of the controller's protocol. DisconnectController finds the
  // children it has to stop through such records.
  bs->OpenProtocol(controller, &kAlpha, &p, This->DriverBindingHandle, driver->child,
                   EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  ++driver->starts;
  return EFI_SUCCESS;
}

// Runs twice for a full disconnect: first with the list of children, then with a count of zero to
// release the controller itself.
EFI_STATUS EFIAPI FakeStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, UINTN children, EFI_HANDLE* list) {
  EFI_BOOT_SERVICES* bs = Platform::Current().BootServices();
  ++driver->stops;
  if (children != 0) {
    for (UINTN i = 0; i < children; ++i) {
      // Closed while list[i] is still a handle, since uninstalling its only protocol removes the
      // handle.
      bs->CloseProtocol(controller, &kAlpha, This->DriverBindingHandle, list[i]);
      bs->UninstallProtocolInterface(list[i], &kBeta, &driver->childInterface);
    }
    driver->child = nullptr;
    return EFI_SUCCESS;
  }
  return bs->CloseProtocol(controller, &kAlpha, This->DriverBindingHandle, controller);
}

class ConnectTest : public PlatformTest {
 protected:
  void SetUp() override {
    driver = &fake;
    fake.binding = {FakeSupported, FakeStart, FakeStop, 0x10, nullptr, nullptr};
    // DriverBindingHandle starts out null, so this install creates the handle and writes it into
    // the binding itself. The image handle can be copied from it only afterwards.
    ASSERT_EQ(bs()->InstallProtocolInterface(&fake.binding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL_GUID,
                                             EFI_NATIVE_INTERFACE, &fake.binding),
              EFI_SUCCESS);
    fake.binding.ImageHandle = fake.binding.DriverBindingHandle;
    ASSERT_EQ(bs()->InstallProtocolInterface(&controller, &kAlpha, EFI_NATIVE_INTERFACE, &device), EFI_SUCCESS);
  }
  FakeDriver fake;
  int device = 0;
  EFI_HANDLE controller = nullptr;
};

TEST_F(ConnectTest, ConnectStartsTheSupportingDriverOnceAndDisconnectStopsChildrenThenController) {
  EXPECT_EQ(bs()->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(fake.starts, 1);
  ASSERT_NE(fake.child, nullptr);
  EXPECT_EQ(bs()->ConnectController(controller, nullptr, nullptr, FALSE), EFI_NOT_FOUND) << "already managed";
  EXPECT_EQ(bs()->DisconnectController(controller, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(fake.stops, 2);  // the child, then the controller
  EXPECT_EQ(fake.child, nullptr);
  EXPECT_TRUE(platform().Protocols().HandlesWith(kBeta).empty());
  EXPECT_EQ(bs()->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS) << "free again";
}

TEST_F(ConnectTest, UninstallingTheControllersProtocolStopsTheDriverFirst) {
  ASSERT_EQ(bs()->ConnectController(controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  EXPECT_EQ(bs()->UninstallProtocolInterface(controller, &kAlpha, &device), EFI_SUCCESS);
  // Both stop calls, for the child and for the controller, come from the uninstall, which succeeds
  // because the driver lets go.
  EXPECT_EQ(fake.stops, 2);
}

TEST_F(ConnectTest, ConnectOfAControllerNoDriverSupportsIsNotFound) {
  int other = 0;
  EFI_HANDLE bare = nullptr;
  bs()->InstallProtocolInterface(&bare, &kBeta, EFI_NATIVE_INTERFACE, &other);
  // The bare handle carries kBeta but not kAlpha, so the open in FakeSupported fails and no driver
  // is left to try.
  EXPECT_EQ(bs()->ConnectController(bare, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_EQ(bs()->ConnectController(nullptr, nullptr, nullptr, TRUE), EFI_INVALID_PARAMETER);
}

}  // namespace
}  // namespace fwp::testing
