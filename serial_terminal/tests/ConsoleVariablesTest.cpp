// The device-path helpers and the console device variables, called directly: multi-instance
// paths built and taken apart, instances added and removed around other consoles' entries, and
// every allocation failure or unreadable value leaving the other consoles' entries in place.
#include <gtest/gtest.h>

#include <functional>

#include "../ConsoleVariables.h"
#include "../DevicePathHelpers.h"
#include "TerminalFixture.h"

namespace serial_terminal_test {
namespace {

class ConsoleVariablesTest : public fwp::testing::PlatformTest {
 protected:
  void SetUp() override { LibInitialize(nullptr, st()); }

  static const EFI_DEVICE_PATH_PROTOCOL* P(const std::vector<uint8_t>& bytes) {
    return reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(bytes.data());
  }
  // A pool path's bytes, then the path freed.
  std::vector<uint8_t> Take(EFI_DEVICE_PATH_PROTOCOL* path) {
    if (path == nullptr) return {};
    size_t size = LibDevicePathSize(path);
    auto* b = reinterpret_cast<const uint8_t*>(path);
    std::vector<uint8_t> bytes(b, b + size);
    bs()->FreePool(path);
    return bytes;
  }
  std::vector<uint8_t> Variable(const char16_t* name) {
    auto v = platform().Variables().Find(name, EFI_GLOBAL_VARIABLE);
    return v ? v->data : std::vector<uint8_t>{};
  }
  bool Exists(const char16_t* name) { return platform().Variables().Find(name, EFI_GLOBAL_VARIABLE).has_value(); }
  void Put(const char16_t* name, const std::vector<uint8_t>& value) {
    platform().Variables().Put(name, EFI_GLOBAL_VARIABLE, CONSOLE_VARIABLE_ATTRIBUTES, value);
  }

  const std::vector<uint8_t> controller_ = fwp::DevicePathBuilder().Acpi(0x050141D0, 0).Uart(115200, 8, 1, 1).Build();
  const std::vector<uint8_t> vga_ = fwp::DevicePathBuilder().PciRoot().Pci(2, 0).Build();
  const std::vector<uint8_t> otherSerial_ =
      TerminalPath(fwp::DevicePathBuilder().Acpi(0x050141D0, 1).Uart(9600, 8, 1, 1).Build(), 1);
  std::vector<uint8_t> Others() const { return MultiInstance({vga_, otherSerial_}); }
  std::vector<uint8_t> OthersAndOurs() const {
    auto ours = FourTerminalPaths(controller_);
    return MultiInstance({vga_, otherSerial_, ours[0], ours[1], ours[2], ours[3]});
  }
  std::vector<uint8_t> OursAndOthers() const {
    auto ours = FourTerminalPaths(controller_);
    return MultiInstance({ours[0], ours[1], ours[2], ours[3], vga_, otherSerial_});
  }
};

TEST_F(ConsoleVariablesTest, PathHelpers) {
  const std::vector<uint8_t> end = {0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(DuplicatePath(nullptr), nullptr);
  EXPECT_EQ(Take(DuplicatePath(P(end))), end);
  EXPECT_EQ(Take(DuplicatePath(P(controller_))), controller_);
  EXPECT_EQ(Take(AppendPath(P(controller_), nullptr)), controller_);
  EXPECT_EQ(Take(AppendPath(nullptr, P(vga_))), vga_);
  EXPECT_EQ(AppendPath(nullptr, nullptr), nullptr);
  EXPECT_EQ(Take(AppendPathInstance(nullptr, P(vga_))), vga_);

  std::vector<uint8_t> joined(controller_.begin(), controller_.end() - 4);
  joined.insert(joined.end(), vga_.begin(), vga_.end());
  EXPECT_EQ(Take(AppendPath(P(controller_), P(vga_))), joined);

  std::vector<uint8_t> node = TerminalNode(EFI_VT_100_GUID);
  node.resize(20);
  EXPECT_EQ(Take(AppendPathNode(P(controller_), P(node))), TerminalPath(controller_, 1));
  std::vector<uint8_t> alone = node;
  alone.insert(alone.end(), end.begin(), end.end());
  EXPECT_EQ(Take(AppendPathNode(nullptr, P(node))), alone);

  std::vector<uint8_t> two = MultiInstance({controller_, vga_});
  EXPECT_EQ(Take(AppendPathInstance(P(controller_), P(vga_))), two);
  // The first instance of a multi-instance path stays in front when a path is appended to it.
  std::vector<uint8_t> first(two.begin(), two.end() - 4);
  first.insert(first.end(), otherSerial_.begin(), otherSerial_.end());
  EXPECT_EQ(Take(AppendPath(P(two), P(otherSerial_))), first);
}

TEST_F(ConsoleVariablesTest, NextPathInstanceWalksEveryInstance) {
  std::vector<std::vector<uint8_t>> instances = {controller_, vga_, otherSerial_};
  std::vector<uint8_t> three = MultiInstance(instances);
  const EFI_DEVICE_PATH_PROTOCOL* cursor = P(three);
  size_t consumed = 0;
  for (const auto& expected : instances) {
    UINTN size = 0;
    EXPECT_EQ(Take(NextPathInstance(&cursor, &size)), expected);
    EXPECT_EQ(size, expected.size()) << "the size includes the instance's end node";
    consumed += size;
    if (consumed < three.size()) {
      EXPECT_EQ(reinterpret_cast<const uint8_t*>(cursor), three.data() + consumed);
    }
  }
  EXPECT_EQ(cursor, nullptr);
  UINTN size = 99;
  EXPECT_EQ(NextPathInstance(&cursor, &size), nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(three, MultiInstance(instances)) << "the source is left as it was";

  // A copy that cannot be made: null, with the cursor still on the instance.
  cursor = P(three);
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(NextPathInstance(&cursor, nullptr), nullptr);
  EXPECT_EQ(cursor, P(three));
}

TEST_F(ConsoleVariablesTest, BuildTerminalPathOfEachKind) {
  for (UINT8 kind = 0; kind < 4; ++kind) {
    EFI_DEVICE_PATH_PROTOCOL* path = nullptr;
    EXPECT_EQ(BuildTerminalPath(kind, P(controller_), &path), EFI_SUCCESS);
    EXPECT_EQ(Take(path), TerminalPath(controller_, kind));
  }
  EFI_DEVICE_PATH_PROTOCOL* path = const_cast<EFI_DEVICE_PATH_PROTOCOL*>(P(vga_));
  EXPECT_EQ(BuildTerminalPath(4, P(controller_), &path), EFI_UNSUPPORTED);
  EXPECT_EQ(path, nullptr);
  platform().Faults().FailPoolAllocation(1);
  EXPECT_EQ(BuildTerminalPath(0, P(controller_), &path), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(path, nullptr);
}

TEST_F(ConsoleVariablesTest, AddAndRemoveAroundOtherConsoles) {
  auto ours = FourTerminalPaths(controller_);
  AddConsoleInstances(u"ConOutDev", P(controller_));
  std::vector<uint8_t> value = Variable(u"ConOutDev");
  EXPECT_EQ(value, MultiInstance(ours));
  EXPECT_EQ(value.size(), 4 * (controller_.size() + 20));
  EXPECT_EQ(platform().Variables().Find(u"ConOutDev", EFI_GLOBAL_VARIABLE)->attributes, 0x06u);

  Put(u"ConInDev", Others());
  AddConsoleInstances(u"ConInDev", P(controller_));
  EXPECT_EQ(Variable(u"ConInDev"), OthersAndOurs());
  RemoveConsoleInstances(u"ConInDev", P(controller_));
  EXPECT_EQ(Variable(u"ConInDev"), Others());

  RemoveConsoleInstances(u"ConOutDev", P(controller_));
  EXPECT_FALSE(Exists(u"ConOutDev")) << "nothing left: deleted";

  size_t writes = platform().Variables().WriteCount();
  RemoveConsoleInstances(u"ConInDev", P(controller_));
  RemoveConsoleInstances(u"ErrOutDev", P(controller_));
  EXPECT_EQ(platform().Variables().WriteCount(), writes) << "no instance of ours, nothing written";
  EXPECT_EQ(Variable(u"ConInDev"), Others());
}

// The value of the variable could not be allocated: the variable is not taken as empty, and the
// other consoles' instances stay.
TEST_F(ConsoleVariablesTest, AddKeepsAVariableItCouldNotRead) {
  Put(u"ConOutDev", Others());
  // The first allocation is the one-byte probe; the second holds the value.
  platform().Faults().FailPoolAllocation(2);
  AddConsoleInstances(u"ConOutDev", P(controller_));
  EXPECT_EQ(Variable(u"ConOutDev"), Others());

  platform().Faults().FailService("GetVariable", EFI_DEVICE_ERROR);
  AddConsoleInstances(u"ConOutDev", P(controller_));
  EXPECT_EQ(Variable(u"ConOutDev"), Others());

  VOID* value = reinterpret_cast<VOID*>(1);
  UINTN size = 5;
  platform().Faults().FailPoolAllocation(2);
  EXPECT_EQ(ReadVariableCopy(u"ConOutDev", &EFI_GLOBAL_VARIABLE, &value, &size), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ReadVariableCopy(u"Absent", &EFI_GLOBAL_VARIABLE, &value, &size), EFI_NOT_FOUND);
  EXPECT_EQ(Snapshot().poolBlocks, 0u) << "nothing left allocated";
}

// Values that are no well-formed path are another writer's; they are neither walked past their
// end nor replaced.
TEST_F(ConsoleVariablesTest, MalformedValuesAreLeftAlone) {
  std::vector<uint8_t> noEnd(vga_.begin(), vga_.end() - 4);
  std::vector<uint8_t> zeroLength = {0x01, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  std::vector<uint8_t> pastEnd = {0x01, 0x01, 0x40, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  std::vector<uint8_t> shortTail = {0x01, 0x01, 0x06, 0x00, 0x00, 0x00, 0x7F, 0xFF};
  for (const auto& bad : {noEnd, zeroLength, pastEnd, shortTail, std::vector<uint8_t>{0x7F}}) {
    Put(u"ErrOutDev", bad);
    AddConsoleInstances(u"ErrOutDev", P(controller_));
    EXPECT_EQ(Variable(u"ErrOutDev"), bad);
    RemoveConsoleInstances(u"ErrOutDev", P(controller_));
    EXPECT_EQ(Variable(u"ErrOutDev"), bad);
  }
  EXPECT_EQ(BoundedPathSize(vga_.data(), vga_.size()), vga_.size());
  EXPECT_EQ(BoundedPathSize(vga_.data(), vga_.size() - 1), 0u);
  std::vector<uint8_t> two = MultiInstance({vga_, controller_});
  EXPECT_EQ(BoundedPathSize(two.data(), two.size()), two.size()) << "end-of-instance nodes are stepped over";
}

// A pool allocation that fails anywhere in an addition or a removal never costs another
// console its instances: the result is the value before, or a value with the other consoles'
// instances first and in order.
TEST_F(ConsoleVariablesTest, AllocationFailureAnywhereKeepsOtherConsoles) {
  struct Case {
    const char* name;
    std::vector<uint8_t> before;
    std::function<void()> call;
    std::vector<std::vector<uint8_t>> allowed;
  };
  auto ours = FourTerminalPaths(controller_);
  std::vector<Case> cases = {
      {"add", Others(), [&] { AddConsoleInstances(u"ConOutDev", P(controller_)); }, {}},
      {"remove", OthersAndOurs(), [&] { RemoveConsoleInstances(u"ConOutDev", P(controller_)); },
       {OthersAndOurs(), Others()}},
      // Ours first: the instances to keep are collected after ours were found.
      {"remove before others", OursAndOthers(), [&] { RemoveConsoleInstances(u"ConOutDev", P(controller_)); },
       {OursAndOthers(), Others()}},
  };
  // An addition may lose only its own kinds whose path could not be built: every subsequence of
  // the four, in order, after the others.
  for (int mask = 0; mask < 16; ++mask) {
    std::vector<std::vector<uint8_t>> instances = {vga_, otherSerial_};
    for (int kind = 0; kind < 4; ++kind) {
      if (mask & (1 << kind)) instances.push_back(ours[kind]);
    }
    cases[0].allowed.push_back(MultiInstance(instances));
  }
  for (auto& c : cases) {
    int failures = 0;
    for (uint32_t nth = 1; nth < 100; ++nth) {
      SCOPED_TRACE(std::string(c.name) + " with allocation " + std::to_string(nth) + " failing");
      Put(u"ConOutDev", c.before);
      uint64_t seen = platform().Faults().PoolAllocationsSeen();
      platform().Faults().FailPoolAllocation(nth);
      c.call();
      bool reached = platform().Faults().PoolAllocationsSeen() - seen >= nth;
      platform().Faults().Clear();
      std::vector<uint8_t> after = Variable(u"ConOutDev");
      if (after != c.before) ++failures;
      EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), after), c.allowed.end());
      EXPECT_EQ(Snapshot().poolBlocks, 0u);
      if (!reached) break;
    }
    EXPECT_GT(failures, 0) << "some failure changed the outcome";
  }
}

}  // namespace
}  // namespace serial_terminal_test
