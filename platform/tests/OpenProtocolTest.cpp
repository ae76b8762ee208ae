/*
 * Checks how OpenProtocol arbitrates between agents that want the same interface, and how its open
 * records are listed, closed and used to stop drivers. The fixture builds one device handle
 * carrying the contested protocol, plus two agents and a child that are plain handles. A
 * parameterized suite covers pairs of opens, and the remaining tests cover bad arguments,
 * bookkeeping, the exclusive takeover and a refused uninstall.
 */
#include "platform/testing/FwTest.h"

namespace fwp::testing {
namespace {

const EFI_GUID kProtocol = {0x0BADF00D, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from kProtocol in the last byte alone, so a lookup has to compare the whole GUID to tell
// them apart.
const EFI_GUID kOther = {0x0BADF00D, 1, 2, {1, 2, 3, 4, 5, 6, 7, 9}};

class OpenProtocolTest : public PlatformTest {
 protected:
  // Installing kOther on a null handle is what creates each handle. Only device also gets
  // kProtocol, which leaves agentA as a valid handle without it for ParameterChecks.
  void SetUp() override {
    for (EFI_HANDLE* h : {&device, &agentA, &agentB, &child}) {
      ASSERT_EQ(bs()->InstallProtocolInterface(h, &kOther, EFI_NATIVE_INTERFACE, &marker), EFI_SUCCESS);
    }
    ASSERT_EQ(bs()->InstallProtocolInterface(&device, &kProtocol, EFI_NATIVE_INTERFACE, &interface), EFI_SUCCESS);
  }
  // Always opens kProtocol on device. The out value is copied even when the open fails, so a
  // caller can check what a refused open hands back.
  EFI_STATUS Open(EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attributes, VOID** out = nullptr) {
    VOID* got = nullptr;
    EFI_STATUS s = bs()->OpenProtocol(device, &kProtocol, &got, agent, controller, attributes);
    if (out != nullptr) *out = got;
    return s;
  }
  int marker = 0;
  int interface = 0;
  EFI_HANDLE device = nullptr, agentA = nullptr, agentB = nullptr, child = nullptr;
};

constexpr UINT32 kByDriver = EFI_OPEN_PROTOCOL_BY_DRIVER;
constexpr UINT32 kExclusive = EFI_OPEN_PROTOCOL_EXCLUSIVE;
constexpr UINT32 kByDriverExclusive = EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE;
constexpr UINT32 kGet = EFI_OPEN_PROTOCOL_GET_PROTOCOL;
constexpr UINT32 kChild = EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER;

// A first open by agent A, then a second open; what the second one gets.
struct ConflictCase {
  // Becomes the test's name suffix, so it must be unique and made of characters gtest accepts in a
  // name.
  const char* name;
  UINT32 first;
  bool sameAgent;
  UINT32 second;
  EFI_STATUS expected;
};

class OpenConflictTest : public OpenProtocolTest, public ::testing::WithParamInterface<ConflictCase> {};

TEST_P(OpenConflictTest, SecondOpenGetsTheExpectedStatus) {
  const ConflictCase& c = GetParam();
  // A purely exclusive open is made without a controller. The others pass child, because driver
  // and child opens are refused without a valid controller.
  ASSERT_EQ(Open(agentA, c.first == kExclusive ? nullptr : child, c.first), EFI_SUCCESS);
  EFI_HANDLE agent = c.sameAgent ? agentA : agentB;
  EFI_HANDLE controller = c.second == kExclusive ? nullptr : child;
  VOID* got = nullptr;
  EXPECT_EQ(Open(agent, controller, c.second, &got), c.expected);
  // EFI_ALREADY_STARTED is an error code, yet the agent that already holds the protocol still
  // receives the interface.
  if (c.expected == EFI_SUCCESS || c.expected == EFI_ALREADY_STARTED) {
    EXPECT_EQ(got, &interface);
  }
}

// Driver and exclusive opens compete with each other, while get and child opens succeed beside
// either. agentA has no driver binding here, so nothing can be stopped to make room for the second
// open.
INSTANTIATE_TEST_SUITE_P(
    Attributes, OpenConflictTest,
    ::testing::Values(ConflictCase{"ByDriverTwiceSameAgent", kByDriver, true, kByDriver, EFI_ALREADY_STARTED},
                      ConflictCase{"ByDriverThenOtherDriver", kByDriver, false, kByDriver, EFI_ACCESS_DENIED},
                      ConflictCase{"ExclusiveThenByDriver", kByDriverExclusive, false, kByDriver, EFI_ACCESS_DENIED},
                      ConflictCase{"ExclusiveThenExclusive", kExclusive, false, kExclusive, EFI_ACCESS_DENIED},
                      ConflictCase{"ByDriverThenGet", kByDriver, false, kGet, EFI_SUCCESS},
                      ConflictCase{"ExclusiveThenGet", kByDriverExclusive, false, kGet, EFI_SUCCESS},
                      ConflictCase{"ByDriverThenChild", kByDriver, false, kChild, EFI_SUCCESS},
                      ConflictCase{"ExclusiveThenChild", kExclusive, false, kChild, EFI_SUCCESS}),
    [](const auto& info) { return info.param.name; });

TEST_F(OpenProtocolTest, ParameterChecks) {
  VOID* got = reinterpret_cast<VOID*>(1);
  EXPECT_EQ(bs()->OpenProtocol(device, nullptr, &got, agentA, nullptr, kGet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(bs()->OpenProtocol(device, &kProtocol, nullptr, agentA, nullptr, kGet), EFI_INVALID_PARAMETER);
  // A test open only asks whether the protocol is present, so it needs no place for the interface.
  EXPECT_EQ(bs()->OpenProtocol(device, &kProtocol, nullptr, agentA, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
            EFI_SUCCESS);
  // The address of marker is not a handle at all, which is a parameter error. agentA below is a
  // real handle that merely lacks kProtocol, which is EFI_UNSUPPORTED.
  EXPECT_EQ(bs()->OpenProtocol(&marker, &kProtocol, &got, agentA, nullptr, kGet), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Open(nullptr, child, kByDriver), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Open(agentA, nullptr, kByDriver), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Open(agentA, device, kChild), EFI_INVALID_PARAMETER);  // a child cannot be its own controller
  EXPECT_EQ(Open(agentA, child, kByDriver | kGet), EFI_INVALID_PARAMETER);
  // Set to a non-null value again so that the last check proves the failing open cleared it.
  got = reinterpret_cast<VOID*>(1);
  EXPECT_EQ(bs()->OpenProtocol(agentA, &kProtocol, &got, agentA, nullptr, kGet), EFI_UNSUPPORTED);
  EXPECT_EQ(got, nullptr);
}

TEST_F(OpenProtocolTest, InformationListsOpensAndCloseRemovesThem) {
  ASSERT_EQ(Open(agentA, child, kByDriver), EFI_SUCCESS);
  ASSERT_EQ(Open(agentB, nullptr, kGet), EFI_SUCCESS);
  ASSERT_EQ(Open(agentB, nullptr, kGet), EFI_SUCCESS);  // same open again: its count grows
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* info = nullptr;
  UINTN count = 0;
  ASSERT_EQ(bs()->OpenProtocolInformation(device, &kProtocol, &info, &count), EFI_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(info[0].AgentHandle, agentA);
  EXPECT_EQ(info[0].ControllerHandle, child);
  EXPECT_EQ(info[0].Attributes, kByDriver);
  EXPECT_EQ(info[1].OpenCount, 2u);
  // The list is a pool block that belongs to the caller.
  bs()->FreePool(info);
  EXPECT_EQ(bs()->CloseProtocol(device, &kProtocol, agentA, child), EFI_SUCCESS);
  EXPECT_EQ(bs()->CloseProtocol(device, &kProtocol, agentA, child), EFI_NOT_FOUND);
  EXPECT_EQ(Open(agentB, child, kByDriver), EFI_SUCCESS) << "the protocol is free for another driver";
}

// A driver managing the device; an exclusive open must stop it first.
int stops = 0;
// Fills both the Supported and the Start slot of the binding below, so that driver can be stopped
// but not connected again.
EFI_STATUS EFIAPI Unsupported(EFI_DRIVER_BINDING_PROTOCOL*, EFI_HANDLE, EFI_DEVICE_PATH_PROTOCOL*) {
  return EFI_UNSUPPORTED;
}
// Closes with the same agent and controller pair that opened the protocol: agentA as the binding
// handle, and device as its own controller. Another pair would match no open record, and the
// driver's hold would keep blocking the exclusive open.
EFI_STATUS EFIAPI StopClosing(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE controller, UINTN, EFI_HANDLE*) {
  ++stops;
  return Platform::Current().BootServices()->CloseProtocol(controller, &kProtocol, This->DriverBindingHandle,
                                                          controller);
}

TEST_F(OpenProtocolTest, AnExclusiveOpenDisconnectsTheManagingDriver) {
  EFI_DRIVER_BINDING_PROTOCOL binding{Unsupported, Unsupported, StopClosing, 0x10, agentA, agentA};
  ASSERT_EQ(bs()->InstallProtocolInterface(&agentA, &EFI_DRIVER_BINDING_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &binding),
            EFI_SUCCESS);
  ASSERT_EQ(Open(agentA, device, kByDriver), EFI_SUCCESS);
  EXPECT_EQ(Open(agentB, nullptr, kExclusive), EFI_SUCCESS);
  EXPECT_EQ(stops, 1);
  // agentB's exclusive open is still in place, so the stopped driver cannot come back.
  EXPECT_EQ(Open(agentA, device, kByDriver), EFI_ACCESS_DENIED);
}

TEST_F(OpenProtocolTest, UninstallIsDeniedWhileADriverHoldsTheProtocolItCannotRelease) {
  ASSERT_EQ(Open(agentA, child, kByDriver), EFI_SUCCESS);  // agentA has no binding to stop it
  EXPECT_EQ(bs()->UninstallProtocolInterface(device, &kProtocol, &interface), EFI_ACCESS_DENIED);
  // A refused uninstall has to leave the interface where it was.
  VOID* still = nullptr;
  EXPECT_EQ(bs()->HandleProtocol(device, &kProtocol, &still), EFI_SUCCESS);
}

}  // namespace
}  // namespace fwp::testing
