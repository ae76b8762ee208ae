// Driver binding and component names: what Supported accepts, the child Start makes for each
// kind, the controller's three states, Stop of children and of the controller, and the clean-up
// of a Start that fails at any step.
#include "TerminalFixture.h"

#include <functional>

namespace serial_terminal_test {
namespace {

// The tests add fake ports, run the driver's Supported, Start and Stop through the fixture's
// helpers, and read the result back from the outside: children, marker, the driver's opens,
// console variables, pool snapshots and status codes. An unbound controller shows no marker and no
// opens. A bound one shows the marker and two opens, with or without a child. Failure tests take a
// baseline after AddPort, arm a fault, call Start, and clear the fault before checking, so that
// the checks and the later calls run undisturbed.
class DriverBindingTest : public SerialTerminalTest {
 protected:
  // How many InstallMultipleProtocolInterfaces calls the "child install" case lets pass before its
  // failure. The case's lambda reads it when it runs, so it must be set before arrange is called.
  uint32_t markerInstalls_ = 0;
};

TEST_F(DriverBindingTest, EntryInstallsBindingAndNames) {
  EXPECT_EQ(Binding()->Version, 0x10u);
  EXPECT_EQ(Binding()->ImageHandle, ImageHandle());
  EXPECT_EQ(Binding()->DriverBindingHandle, ImageHandle());
  EXPECT_STREQ(Names()->SupportedLanguages, "eng");
  CHAR16* name = nullptr;
  // The language parameter is a non-const CHAR8*, hence the cast of the literal.
  EXPECT_EQ(Names()->GetDriverName(Names(), const_cast<CHAR8*>("eng"), &name), EFI_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"Serial Terminal Driver");
  EXPECT_EQ(Names()->GetDriverName(Names(), const_cast<CHAR8*>("fra"), &name), EFI_UNSUPPORTED);
}

TEST_F(DriverBindingTest, SupportedTakesOnlyTerminalNodes) {
  FakeSerialPort& port = AddPort();
  struct Case {
    const char* name;
    std::vector<uint8_t> remaining;
    EFI_STATUS expected;
  } cases[] = {
      {"PC-ANSI node", TerminalNode(EFI_PC_ANSI_GUID), EFI_SUCCESS},
      {"VT-UTF8 node", TerminalNode(EFI_VT_UTF8_GUID), EFI_SUCCESS},
      {"VT-UTF8 node of 24 bytes", TerminalNode(EFI_VT_UTF8_GUID, 24), EFI_UNSUPPORTED},
      {"another vendor GUID", TerminalNode(EFI_GLOBAL_VARIABLE), EFI_UNSUPPORTED},
      {"hardware vendor node", [] {
         // Bytes 0 and 1 of a node are its type and sub-type. Only these become hardware (0x01)
         // and vendor (0x04), while the VT-100 GUID stays, so the header alone must cause the
         // refusal.
         auto n = TerminalNode(EFI_VT_100_GUID);
         n[0] = 0x01;
         n[1] = 0x04;
         return n;
       }(), EFI_UNSUPPORTED},
      {"end node alone", {0x7F, 0xFF, 0x04, 0x00}, EFI_UNSUPPORTED},
  };
  // One port serves all six nodes and the null path after them. The count of opens below therefore
  // covers seven calls, refused ones included.
  for (auto& c : cases) EXPECT_EQ(Supported(port, &c.remaining), c.expected) << c.name;
  EXPECT_EQ(Supported(port), EFI_SUCCESS) << "a null remaining path";
  EXPECT_EQ(DriverOpens(port), 0) << "Supported closes what it opened";
}

TEST_F(DriverBindingTest, SupportedOnBoundAndOnForeignControllers) {
  FakeSerialPort& bound = AddPort(0);
  ASSERT_EQ(Start(bound), EFI_SUCCESS);
  // The driver's own binding does not count as a conflict: a bound controller must stay supported
  // so that a later Start can give it a child.
  EXPECT_EQ(Supported(bound), EFI_SUCCESS);

  // Another driver holds the serial I/O of the second port.
  FakeSerialPort& held = AddPort(1);
  // A null handle makes the install create a new one. The GUID and the dummy interface only give
  // the handle something to carry, since an open by driver needs a valid agent handle.
  EFI_HANDLE other = nullptr;
  int dummy = 0;
  ASSERT_EQ(bs()->InstallProtocolInterface(&other, &EFI_GLOBAL_VARIABLE, EFI_NATIVE_INTERFACE, &dummy), EFI_SUCCESS);
  VOID* interface = nullptr;
  ASSERT_EQ(bs()->OpenProtocol(held.Handle(), &EFI_SERIAL_IO_PROTOCOL_GUID, &interface, other, held.Handle(),
                               EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  // The exclusive open belongs to another agent, so the refusal is EFI_ACCESS_DENIED and not the
  // EFI_ALREADY_STARTED that the driver would get for its own open.
  EXPECT_EQ(Supported(held), EFI_ACCESS_DENIED);
  EXPECT_EQ(DriverOpens(held), 0);

  // A handle with no serial I/O.
  EFI_HANDLE bare = nullptr;
  // The handle has a device path, so only the absent serial I/O can cause the refusal. The install
  // records the pointer and not the bytes, so the vector has to outlive the call below.
  std::vector<uint8_t> path = fwp::DevicePathBuilder().PciRoot().Build();
  ASSERT_EQ(bs()->InstallProtocolInterface(&bare, &EFI_DEVICE_PATH_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, path.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Binding()->Supported(Binding(), bare, nullptr), EFI_UNSUPPORTED);
}

TEST_F(DriverBindingTest, StartMakesOneChildOfTheChosenKind) {
  struct Case {
    int kind;  // -1: no remaining path
    int expectedKind;
    std::u16string name;
  } cases[] = {
      {-1, 0, u"PC-ANSI Serial Console"},
      {0, 0, u"PC-ANSI Serial Console"},
      {1, 1, u"VT-100 Serial Console"},
      {2, 2, u"VT-100+ Serial Console"},
      {3, 3, u"VT-UTF8 Serial Console"},
  };
  // Gives each port a path of its own, and after the increment equals the number of Starts so far,
  // which is what the progress code check at the end of the loop compares with.
  uint32_t uid = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    FakeSerialPort& port = AddPort(uid++);
    ASSERT_EQ(Start(port, c.kind), EFI_SUCCESS);
    auto children = Children(port);
    ASSERT_EQ(children.size(), 1u);
    EFI_HANDLE child = children[0];
    // The child's path is the controller's path with the terminal node added. Without a remaining
    // path (-1) that node is the one of kind 0, PC-ANSI.
    EXPECT_EQ(ChildPath(child), TerminalPath(port.Path(), c.expectedKind));
    EXPECT_TRUE(HasProtocol(child, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID));
    EXPECT_TRUE(HasProtocol(child, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
    EXPECT_FALSE(HasProtocol(child, HOT_PLUG_MARKER_GUID));
    CHAR16* name = nullptr;
    EXPECT_EQ(Names()->GetControllerName(Names(), port.Handle(), child, const_cast<CHAR8*>("eng"), &name), EFI_SUCCESS);
    EXPECT_EQ(std::u16string(name), c.name);
    EXPECT_EQ(Names()->GetControllerName(Names(), port.Handle(), child, const_cast<CHAR8*>("fra"), &name),
              EFI_UNSUPPORTED);
    // A null child asks for the name of the controller itself, which this driver does not give: it
    // names only its terminals.
    EXPECT_EQ(Names()->GetControllerName(Names(), port.Handle(), nullptr, const_cast<CHAR8*>("eng"), &name),
              EFI_UNSUPPORTED);
    EXPECT_TRUE(HasMarker(port));
    // The two opens are those of the device path and the serial I/O. Having a child does not
    // change this count.
    EXPECT_EQ(DriverOpens(port), 2);
    EXPECT_EQ(Reports(0x01040004).size(), uid) << "one Start progress code per Start";
  }
}

TEST_F(DriverBindingTest, ControllerNameOfAnotherDriversChildIsUnsupported) {
  FakeSerialPort& port = AddPort();
  ASSERT_EQ(Start(port), EFI_SUCCESS);
  // A console of someone else: a text output whose members are not this driver's.
  EFI_SIMPLE_TEXT_OUTPUT_MODE mode{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL foreign{};
  foreign.Mode = &mode;
  EFI_HANDLE handle = nullptr;
  ASSERT_EQ(bs()->InstallProtocolInterface(&handle, &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &foreign),
            EFI_SUCCESS);
  CHAR16* name = nullptr;
  EXPECT_EQ(Names()->GetControllerName(Names(), port.Handle(), handle, const_cast<CHAR8*>("eng"), &name),
            EFI_UNSUPPORTED);
  // The foreign handle is passed as if it were a child of the port. Stop has to report the failure
  // and leave the interface installed, as the next check confirms.
  EXPECT_EQ(StopChildren(port, {handle}), EFI_DEVICE_ERROR) << "nor is it stopped as a terminal";
  EXPECT_TRUE(HasProtocol(handle, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
}

TEST_F(DriverBindingTest, VariablesChangeOnlyAtFirstBindAndAtUnbind) {
  FakeSerialPort& port = AddPort();
  ASSERT_EQ(Start(port), EFI_SUCCESS);
  // One child of one kind was started, yet each variable lists the paths of all four kinds, so a
  // console choice of another kind is already there.
  std::vector<uint8_t> four = MultiInstance(FourTerminalPaths(port.Path()));
  for (const char16_t* name : ConsoleVariableNames()) {
    EXPECT_EQ(Variable(name), four) << fwp::Utf16ToUtf8(name);
    auto v = platform().Variables().Find(name, EFI_GLOBAL_VARIABLE);
    // 0x06 is boot service access (0x02) plus runtime access (0x04). The non-volatile bit (0x01)
    // is absent, so the entries do not outlast a reset.
    EXPECT_EQ(v->attributes, 0x06u);
  }
  // The child goes and comes back, of another kind: the controller stays bound, nothing is added.
  size_t writes = platform().Variables().WriteCount();
  ASSERT_EQ(StopChildren(port, Children(port)), EFI_SUCCESS);
  EXPECT_TRUE(Children(port).empty());
  EXPECT_TRUE(HasMarker(port));
  EXPECT_EQ(DriverOpens(port), 2);
  ASSERT_EQ(Start(port, 3), EFI_SUCCESS);
  EXPECT_EQ(ChildPath(Children(port).at(0)), TerminalPath(port.Path(), 3));
  EXPECT_EQ(platform().Variables().WriteCount(), writes);
  for (const char16_t* name : ConsoleVariableNames()) EXPECT_EQ(Variable(name), four);

  // Unbinding takes the instances out; with nothing else left the variables are deleted.
  ASSERT_EQ(StopChildren(port, Children(port)), EFI_SUCCESS);
  ASSERT_EQ(StopController(port), EFI_SUCCESS);
  EXPECT_FALSE(HasMarker(port));
  EXPECT_EQ(DriverOpens(port), 0);
  for (const char16_t* name : ConsoleVariableNames()) EXPECT_FALSE(VariableExists(name));
  // Two Stops of children and one of the controller make three.
  EXPECT_EQ(Reports(0x01040002).size(), 3u) << "one Stop progress code per Stop";
}

TEST_F(DriverBindingTest, HotPlugControllerIsNeverEntered) {
  FakeSerialPort& port = AddPort(0, /*hotPlug=*/true);
  ASSERT_EQ(Start(port, 2), EFI_SUCCESS);
  auto children = Children(port);
  ASSERT_EQ(children.size(), 1u);
  // The child carries the marker of its controller, so others can tell that it is hot-plug as
  // well. The controller is still bound in the usual way, but the variables are never written.
  EXPECT_TRUE(HasProtocol(children[0], HOT_PLUG_MARKER_GUID));
  EXPECT_TRUE(HasMarker(port));
  for (const char16_t* name : ConsoleVariableNames()) EXPECT_FALSE(VariableExists(name));
  ASSERT_EQ(StopChildren(port, children), EFI_SUCCESS);
  // The copy of the handle value taken before Stop is used for the lookup, which must no longer
  // find it.
  EXPECT_FALSE(platform().Protocols().Lookup(children[0])) << "the child handle is gone with its last protocol";
}

TEST_F(DriverBindingTest, SecondStartWithAChildChangesNothing) {
  FakeSerialPort& port = AddPort();
  ASSERT_EQ(Start(port), EFI_SUCCESS);
  auto before = Children(port);
  // The baseline is taken with the first child running. The second Start asks for another kind, so
  // the refusal depends on there being a child and not on its kind.
  std::string sent = port.Sent();
  auto snapshot = Snapshot();
  size_t writes = platform().Variables().WriteCount();
  EXPECT_EQ(Start(port, 1), EFI_ALREADY_STARTED);
  EXPECT_EQ(Children(port), before);
  EXPECT_EQ(port.Sent(), sent);
  EXPECT_EQ(Snapshot(), snapshot);
  EXPECT_EQ(platform().Variables().WriteCount(), writes);
  // The refused Start must not close the opens that the running child and the binding rely on.
  EXPECT_EQ(DriverOpens(port), 2);
}

TEST_F(DriverBindingTest, ConnectAndDisconnectThroughThePlatform) {
  FakeSerialPort& port = AddPort();
  // Taken after AddPort, so what the port itself holds is part of the baseline and only the
  // driver's allocations can make a difference.
  auto before = Snapshot();
  ASSERT_EQ(bs()->ConnectController(port.Handle(), nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_EQ(Children(port).size(), 1u);
  // Disconnecting with no driver and no child named stops the children and then the controller, so
  // one call covers both forms of Stop.
  ASSERT_EQ(bs()->DisconnectController(port.Handle(), nullptr, nullptr), EFI_SUCCESS);
  EXPECT_TRUE(Children(port).empty());
  EXPECT_FALSE(HasMarker(port));
  EXPECT_EQ(DriverOpens(port), 0);
  EXPECT_EQ(Snapshot(), before) << "context, path copies, name table and events all freed";
  EXPECT_EQ(platform().Events().OpenEventCount(), 0u);
}

TEST_F(DriverBindingTest, StopWithOneChildThatCannotBeUninstalled) {
  FakeSerialPort& port = AddPort();
  ASSERT_EQ(Start(port, 0), EFI_SUCCESS);
  // Without the list of opens the second Start cannot see the first child and makes another.
  platform().Faults().FailService("OpenProtocolInformation", EFI_OUT_OF_RESOURCES);
  ASSERT_EQ(Start(port, 1), EFI_SUCCESS);
  auto children = Children(port);
  ASSERT_EQ(children.size(), 2u);

  // The fault strikes once: the uninstall for children[0] fails and the one for children[1] goes
  // through. That is also why the last Stop succeeds without clearing the faults.
  platform().Faults().FailService("UninstallMultipleProtocolInterfaces", EFI_ACCESS_DENIED);
  // Stop goes on to the other children after a failure and reports its own EFI_DEVICE_ERROR, not
  // the injected EFI_ACCESS_DENIED.
  EXPECT_EQ(StopChildren(port, children), EFI_DEVICE_ERROR);
  auto left = Children(port);
  ASSERT_EQ(left.size(), 1u) << "the other child was removed";
  EXPECT_EQ(left[0], children[0]) << "the one that stayed holds the serial I/O again";
  EXPECT_TRUE(HasProtocol(children[0], EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID));
  EXPECT_EQ(platform().Protocols().Lookup(children[1]), nullptr);
  EXPECT_EQ(StopChildren(port, left), EFI_SUCCESS);
}

TEST_F(DriverBindingTest, StopOfAControllerWithoutPathFailsEarly) {
  FakeSerialPort& port = AddPort();
  ASSERT_EQ(Start(port), EFI_SUCCESS);
  platform().Faults().FailService("HandleProtocol", EFI_INVALID_PARAMETER);
  // Here the injected status comes back unchanged, and it comes before any unbinding, so the
  // marker is still in place.
  EXPECT_EQ(StopController(port), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(HasMarker(port));
}

// An OpenProtocol that reports EFI_ALREADY_STARTED without handing back the interface (as some
// firmware does): a Start on the bound controller finds both interfaces with HandleProtocol.
TEST_F(DriverBindingTest, AlreadyStartedWithoutInterfaceStillGivesAWorkingChild) {
  FakeSerialPort& port = AddPort();
  ASSERT_EQ(Start(port), EFI_SUCCESS);
  // Leaves the controller bound without a child, so the next Start meets EFI_ALREADY_STARTED on
  // its opens instead of opening afresh.
  ASSERT_EQ(StopChildren(port, Children(port)), EFI_SUCCESS);
  int withheld = 0;
  InterposeOpenProtocol([&](EFI_HANDLE h, const EFI_GUID* g, VOID** i, EFI_HANDLE a, EFI_HANDLE c, UINT32 attr) {
    // The real open runs first, and only the interface of an EFI_ALREADY_STARTED answer is
    // withheld. Other results pass through unchanged.
    EFI_STATUS status = OriginalOpen(h, g, i, a, c, attr);
    if (status == EFI_ALREADY_STARTED && i != nullptr) {
      *i = nullptr;
      ++withheld;
    }
    return status;
  });
  // Drops what the first child sent, so the comparison below sees the second Start's bytes alone.
  port.ClearSent();
  ASSERT_EQ(Start(port, 1), EFI_SUCCESS);
  EXPECT_EQ(withheld, 2) << "the device path and the serial I/O";
  EXPECT_EQ(port.Sent(), StartSequence()) << "the child writes through the controller's serial I/O";
  auto children = Children(port);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(ChildPath(children[0]), TerminalPath(port.Path(), 1));
  // ESC [ A is the cursor-up sequence and must arrive as scan code 0x01. This shows that reading,
  // too, goes through the interface found with HandleProtocol.
  port.Receive("\x1b[A");
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* in = TextIn(port);
  EFI_INPUT_KEY key{};
  ASSERT_EQ(in->ReadKeyStroke(in, &key), EFI_SUCCESS);
  EXPECT_EQ(key.ScanCode, 0x01);
}

// Another driver holds the serial I/O: Start fails and does not keep the device path it opened.
TEST_F(DriverBindingTest, StartOnAControllerHeldByAnotherDriverKeepsNothingOpen) {
  FakeSerialPort& port = AddPort();
  EFI_HANDLE other = nullptr;
  int dummy = 0;
  ASSERT_EQ(bs()->InstallProtocolInterface(&other, &EFI_GLOBAL_VARIABLE, EFI_NATIVE_INTERFACE, &dummy), EFI_SUCCESS);
  VOID* interface = nullptr;
  ASSERT_EQ(bs()->OpenProtocol(port.Handle(), &EFI_SERIAL_IO_PROTOCOL_GUID, &interface, other, port.Handle(),
                               EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE),
            EFI_SUCCESS);
  // Start is called directly, without Supported before it, so it has to tell a foreign holder from
  // its own binding by itself.
  EXPECT_EQ(Start(port), EFI_ACCESS_DENIED);
  EXPECT_EQ(DriverOpens(port), 0);
  EXPECT_FALSE(HasMarker(port));
  EXPECT_EQ(Supported(port), EFI_ACCESS_DENIED) << "the controller is not taken for one this driver bound";
}

// Start, reached past Supported or without it, takes the kind from the GUID in bytes 4-19 of the
// first remaining node alone. A node that names no kind, or is too short to hold a GUID, is
// refused and the controller unbound as on any failure.
TEST_F(DriverBindingTest, StartTakesTheKindFromTheNodesGuid) {
  // The node comes in by value, so only the copy gets the new type and sub-type; its length and
  // GUID stay as they were.
  auto withHeader = [](std::vector<uint8_t> node, uint8_t type, uint8_t subType) {
    node[0] = type;
    node[1] = subType;
    return node;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> remaining;
    // Also the index into kNames and the kind whose node the child's path must end in.
    int kind;  // -1: refused
  } cases[] = {
      {"VT-UTF8 node of 24 bytes", TerminalNode(EFI_VT_UTF8_GUID, 24), 3},
      {"hardware vendor node with the VT-100 GUID", withHeader(TerminalNode(EFI_VT_100_GUID), 0x01, 0x04), 1},
      {"messaging node of another sub-type with the VT-100+ GUID", withHeader(TerminalNode(EFI_VT_100_PLUS_GUID), 3, 11),
       2},
      {"another vendor GUID", TerminalNode(EFI_GLOBAL_VARIABLE), -1},
      {"node of 19 bytes", TerminalNode(EFI_PC_ANSI_GUID, 19), -1},
      {"end node alone", {0x7F, 0xFF, 0x04, 0x00}, -1},
  };
  // Ordered by kind, as TerminalPath numbers them: kind 2 is VT-100+.
  const std::u16string kNames[] = {u"PC-ANSI Serial Console", u"VT-100 Serial Console", u"VT-100+ Serial Console",
                                   u"VT-UTF8 Serial Console"};
  uint32_t uid = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSerialPort& port = AddPort(uid++);
    auto before = Snapshot();
    if (c.kind < 0) {
      // The 19-byte node shows the limit: a GUID in bytes 4 to 19 needs 20 bytes, so its last byte
      // is lacking and the node is refused even though the rest matches PC-ANSI.
      EXPECT_EQ(StartWith(port, &c.remaining), EFI_UNSUPPORTED);
      EXPECT_TRUE(Children(port).empty());
      EXPECT_FALSE(HasMarker(port));
      EXPECT_EQ(DriverOpens(port), 0);
      for (const char16_t* name : ConsoleVariableNames()) EXPECT_FALSE(VariableExists(name));
      EXPECT_EQ(Snapshot(), before);
      continue;
    }
    // These nodes go further than in Supported, which refuses the same 24-byte VT-UTF8 node.
    ASSERT_EQ(StartWith(port, &c.remaining), EFI_SUCCESS);
    auto children = Children(port);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(ChildPath(children[0]), TerminalPath(port.Path(), c.kind)) << "the child's node is the kind's own";
    CHAR16* name = nullptr;
    ASSERT_EQ(Names()->GetControllerName(Names(), port.Handle(), children[0], const_cast<CHAR8*>("eng"), &name),
              EFI_SUCCESS);
    EXPECT_EQ(std::u16string(name), kNames[c.kind]);
    // Takes this port's paths out of the variables again. The refused cases come later in the
    // table and expect to find no variables at all.
    ASSERT_EQ(bs()->DisconnectController(port.Handle(), nullptr, nullptr), EFI_SUCCESS);
  }
}

// Other consoles' instances in the three variables survive a Start that fails at any allocation
// and the unbinding after one that succeeds.
TEST_F(DriverBindingTest, OtherConsolesSurviveEveryAllocationFailure) {
  const std::vector<uint8_t> vga = fwp::DevicePathBuilder().PciRoot().Pci(2, 0).Build();
  // The second path is a VT-100+ terminal on another controller (uid 7). Its last node equals one
  // of the port's own, so unbinding has to match whole paths and not just the terminal node.
  const std::vector<uint8_t> others = MultiInstance({vga, TerminalPath(fwp::DevicePathBuilder().Acpi(0x050141D0, 7).Build(), 2)});
  uint32_t nth = 1;
  // Round nth makes the nth pool allocation of Start fail, so the loop walks through them one by
  // one; 200 is only an upper limit.
  for (; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    for (const char16_t* name : ConsoleVariableNames()) PutVariable(name, others);
    FakeSerialPort& port = AddPort();
    // The counter keeps running across rounds, so the allocations of this Start are the difference
    // from here.
    uint64_t seen = platform().Faults().PoolAllocationsSeen();
    platform().Faults().FailPoolAllocation(nth);
    EFI_STATUS status = Start(port);
    // False when Start made fewer than nth allocations and the fault never struck. With 12
    // allocations, for example, round 13 is an undisturbed Start and the last round.
    bool reached = platform().Faults().PoolAllocationsSeen() - seen >= nth;
    platform().Faults().Clear();
    for (const char16_t* name : ConsoleVariableNames()) {
      std::vector<uint8_t> value = Variable(name);
      // Guards the iterator arithmetic below, which would run past the end of a shorter value.
      ASSERT_GE(value.size(), others.size());
      // The last four bytes are the end node. It changes when instances are added behind it, so it
      // is left out here; the paths before it must stay byte for byte.
      std::vector<uint8_t> front(value.begin(), value.begin() + static_cast<long>(others.size()) - 4);
      EXPECT_EQ(front, std::vector<uint8_t>(others.begin(), others.end() - 4)) << fwp::Utf16ToUtf8(name);
    }
    // A failed Start gets no disconnect: it must already have put the variables back, as the exact
    // comparison below requires, end node included.
    if (!EFI_ERROR(status)) {
      ASSERT_EQ(bs()->DisconnectController(port.Handle(), nullptr, nullptr), EFI_SUCCESS);
    }
    for (const char16_t* name : ConsoleVariableNames()) EXPECT_EQ(Variable(name), others) << fwp::Utf16ToUtf8(name);
    if (!reached) break;
  }
  // Shows that the loop really went through a number of failures and did not stop in its first
  // rounds.
  EXPECT_GT(nth, 10u);
}

// Every step of Start that can fail, on a controller bound or not: the failing status comes back
// and nothing is left behind, the controller's binding included.
TEST_F(DriverBindingTest, FailedStartLeavesNothingBehind) {
  fwp::FaultInjector& faults = platform().Faults();
  struct Case {
    const char* name;
    std::function<void(FakeSerialPort&)> arrange;
    EFI_STATUS expected;
    size_t errorCodes;  // controller errors reported (the input reset reports its own too)
  } cases[] = {
      {"marker install", [&](auto&) { faults.FailService("InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES); },
       EFI_OUT_OF_RESOURCES, 0},
      {"wait event", [&](auto&) { faults.FailService("CreateEvent", EFI_INVALID_PARAMETER); }, EFI_INVALID_PARAMETER,
       0},
      {"input reset", [](auto& port) { port.resetStatus = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR, 2},
      {"output write", [](auto& port) { port.writesBeforeFailure = 4; }, EFI_DEVICE_ERROR, 1},
      {"child install",
       [&](auto&) {
         // The marker's install comes first on an unbound controller.
         faults.FailService("InstallMultipleProtocolInterfaces", EFI_OUT_OF_RESOURCES, 1, markerInstalls_);
       },
       EFI_OUT_OF_RESOURCES, 0},
      {"child's serial open",
       [&](auto&) {
         // Only the open made on behalf of the child is refused. The driver's own opens reach the
         // original function, so Start gets as far as the finished child before it fails.
         InterposeOpenProtocol([](EFI_HANDLE h, const EFI_GUID* g, VOID** i, EFI_HANDLE a, EFI_HANDLE c, UINT32 attr) {
           if (attr == EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) return EFI_ACCESS_DENIED;
           return OriginalOpen(h, g, i, a, c, attr);
         });
       },
       EFI_ACCESS_DENIED, 0},
  };
  for (bool boundBefore : {false, true}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (boundBefore ? ", controller bound before" : ""));
      FakeSerialPort& port = AddPort();
      if (boundBefore) {
        // Start followed by a Stop of the child gives a controller that is bound and has no child.
        ASSERT_EQ(Start(port), EFI_SUCCESS);
        ASSERT_EQ(StopChildren(port, Children(port)), EFI_SUCCESS);
      }
      // Unbound, the first such install is the marker's and the second the child's, so one call is
      // let through. Bound, the marker is already there and the child's install comes first, so
      // the plain "marker install" case hits the child's install as well.
      markerInstalls_ = boundBefore ? 0 : 1;
      auto before = Snapshot();
      size_t events = platform().Events().OpenEventCount();
      // Drops the codes of the preparing Start and Stop, so the count of errors below belongs to
      // the failing Start alone.
      statusCodes().Clear();
      c.arrange(port);
      EXPECT_EQ(Start(port), c.expected);
      // Every kind of fault is taken back whichever case was armed, because the checks and the
      // second Start below need a working platform and port.
      faults.Clear();
      InterposeOpenProtocol(nullptr);
      port.resetStatus = EFI_SUCCESS;
      port.writesBeforeFailure = -1;
      EXPECT_TRUE(Children(port).empty());
      // Holds for the controller bound before as well: a failed Start also undoes the binding that
      // an earlier Start made.
      EXPECT_FALSE(HasMarker(port));
      EXPECT_EQ(DriverOpens(port), 0);
      for (const char16_t* name : ConsoleVariableNames()) EXPECT_FALSE(VariableExists(name));
      EXPECT_EQ(platform().Events().OpenEventCount(), events);
      // A controller bound before gives back the marker's path copy too.
      if (!boundBefore) {
        EXPECT_EQ(Snapshot(), before);
      }
      EXPECT_EQ(Reports(0x01030006).size(), c.errorCodes);
      // The controller can be bound again.
      EXPECT_EQ(Start(port), EFI_SUCCESS);
      EXPECT_EQ(Children(port).size(), 1u);
      // The next case must begin unbound and without console variables, which its checks count on.
      ASSERT_EQ(bs()->DisconnectController(port.Handle(), nullptr, nullptr), EFI_SUCCESS);
    }
  }
}

// A pool allocation that fails anywhere in Start: either Start succeeds (the allocation was one
// whose failure Start survives) or it fails and leaves nothing behind.
TEST_F(DriverBindingTest, AllocationFailureAnywhereInStart) {
  int failedStarts = 0;
  uint32_t nth = 1;
  for (; nth < 200; ++nth) {
    SCOPED_TRACE(nth);
    FakeSerialPort& port = AddPort();
    auto before = Snapshot();
    uint64_t seen = platform().Faults().PoolAllocationsSeen();
    platform().Faults().FailPoolAllocation(nth);
    EFI_STATUS status = Start(port);
    // Read before Clear and compared with this round's own count. A success alone does not end the
    // loop, since Start may survive the failed allocation.
    bool reached = platform().Faults().PoolAllocationsSeen() - seen >= nth;
    platform().Faults().Clear();
    if (EFI_ERROR(status)) {
      ++failedStarts;
      EXPECT_TRUE(Children(port).empty());
      EXPECT_FALSE(HasMarker(port));
      EXPECT_EQ(DriverOpens(port), 0);
      // The same baseline has to be met on both branches: here directly after the failure, below
      // after the disconnect.
      EXPECT_EQ(Snapshot(), before);
    } else {
      EXPECT_EQ(Children(port).size(), 1u);
      ASSERT_EQ(bs()->DisconnectController(port.Handle(), nullptr, nullptr), EFI_SUCCESS);
      EXPECT_EQ(Snapshot(), before);
    }
    // Comes after the checks, so the last round, in which no allocation failed, is verified too.
    if (!reached) break;
  }
  EXPECT_GT(nth, 10u) << "Start allocates more than this";
  EXPECT_GT(failedStarts, 3) << "the context, the child's path and the marker's copy at least";
}

}  // namespace
}  // namespace serial_terminal_test
