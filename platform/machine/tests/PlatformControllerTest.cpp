// The platform controller at ports 0x2000/0x2004: busy (status bit 1) for a number of status
// reads after each byte written, optionally stuck busy; every byte logged.
#include <gtest/gtest.h>

#include "platform/machine/Machine.h"
#include "platform/machine/southbridge/PlatformController.h"

namespace {

struct BusyCase {
  const char* name;
  fwp::PlatformControllerOptions options;
  std::vector<bool> busyBeforeWrite;  // status reads before the first byte
  std::vector<bool> busyAfterWrite;   // status reads after it
};

class PlatformControllerTest : public ::testing::TestWithParam<BusyCase> {
 protected:
  bool Busy() { return (machine.IoRead(0x2004, 1) & 0x02) != 0; }
  fwp::Machine machine;
};

TEST_P(PlatformControllerTest, BusyForTheConfiguredReads) {
  const BusyCase& c = GetParam();
  fwp::PlatformController controller(c.options);
  controller.Attach(machine);
  for (size_t i = 0; i < c.busyBeforeWrite.size(); ++i) EXPECT_EQ(Busy(), c.busyBeforeWrite[i]) << "read " << i;
  machine.IoWrite(0x2004, 1, 0x88);
  for (size_t i = 0; i < c.busyAfterWrite.size(); ++i) EXPECT_EQ(Busy(), c.busyAfterWrite[i]) << "read " << i;
  machine.UnmapIo(&controller);
}

INSTANTIATE_TEST_SUITE_P(
    Handshake, PlatformControllerTest,
    ::testing::Values(BusyCase{"NeverBusy", {.busyReads = 0}, {false}, {false, false}},
                      BusyCase{"OneRead", {.busyReads = 1}, {false}, {true, false, false}},
                      BusyCase{"ThreeReads", {.busyReads = 3}, {false}, {true, true, true, false}},
                      BusyCase{"BusyAtStart", {.busyReads = 1, .initialBusyReads = 2}, {true, true, false}, {true, false}},
                      BusyCase{"Stuck", {.stuckBusy = true}, {true, true}, {true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlatformControllerLogTest, BytesAreLoggedWithWhetherTheControllerWasBusy) {
  fwp::Machine machine;
  fwp::PlatformController controller({.busyReads = 1});
  controller.Attach(machine);
  machine.IoWrite(0x2004, 1, 0x88);  // idle: taken
  machine.IoWrite(0x2000, 1, 0x01);  // no status read in between: still busy
  machine.IoRead(0x2004, 1);
  machine.IoWrite(0x2000, 1, 0x02);  // one busy read has passed: idle
  EXPECT_EQ(controller.Bytes(), (std::vector<fwp::PlatformControllerByte>{
                                    {0x2004, 0x88, false}, {0x2000, 0x01, true}, {0x2000, 0x02, false}}));
  EXPECT_EQ(machine.IoRead(0x2000, 1), 0u) << "the data port reads 0";
  EXPECT_EQ(machine.IoRead(0x2001, 1), 0xFFu) << "only 0x2000 and 0x2004 are decoded";
  EXPECT_EQ(controller.StatusReads(), 1u);
  controller.SetStuckBusy(true);
  EXPECT_EQ(machine.IoRead(0x2004, 1) & 0x02, 0x02u);
  controller.SetStuckBusy(false);
  EXPECT_EQ(machine.IoRead(0x2004, 1) & 0x02, 0u);
  machine.UnmapIo(&controller);
}

}  // namespace
