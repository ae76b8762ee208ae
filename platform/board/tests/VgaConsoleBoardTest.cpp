// The default machine's VGA adapter and console selection in a whole boot: the VGA console binds
// when controllers are connected, text written to the system table's ConOut and StdErr reaches
// its screen and the platform's log, the settings shape the adapter, and bad ones are refused.
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/board/SystemBoot.h"
#include "platform/board/components/ConsoleBoard.h"
#include "platform/board/components/VgaBoard.h"
#include "platform/machine/vga/VgaAdapter.h"
#include "platform/providers/TextConsole.h"
#include "platform/testing/FwTest.h"

namespace {

// Boots with the VGA console as the only image. Tests read the result from two sides: through the
// UEFI protocols, as firmware would, and from the adapter's character cells, as a viewer of the
// screen would.
class VgaConsoleBoardTest : public fwp::testing::PlatformTest {
 protected:
  // An exception raised while the boot is built or run passes straight through to the caller,
  // which the refused-setting tests depend on. The boot stays in boot_ so that components fetched
  // from it can be used after this returns.
  fwp::SystemBoot& Boot(std::initializer_list<std::pair<const char*, const char*>> settings = {}) {
    fwp::Settings s;
    for (const auto& [key, value] : settings) s.Set(key, value);
    boot_ = std::make_unique<fwp::SystemBoot>(platform(), s);
    boot_->Run({"VgaTextConsole"});
    return *boot_;
  }
  // Reads one screen row as text. Trailing blanks are dropped because the row is as wide as the
  // screen, so an untouched row comes back as an empty string.
  std::string Row(const fwp::VgaAdapter& adapter, uint32_t row) {
    std::string s;
    for (uint32_t c = 0; c < adapter.Columns(); ++c) s.push_back(static_cast<char>(adapter.Cell(c, row).character));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::unique_ptr<fwp::SystemBoot> boot_;
};

TEST_F(VgaConsoleBoardTest, TheConsoleBindsAndConOutAndStdErrReachItsScreen) {
  fwp::SystemBoot& boot = Boot();
  const fwp::VgaBoard* vga = boot.Component<fwp::VgaBoard>();
  ASSERT_NE(vga, nullptr);
  ASSERT_NE(vga->Adapter(), nullptr);
  VOID* textOut = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(vga->Controller(), &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &textOut), EFI_SUCCESS);
  // MaxMode is a count of modes, so 2 means modes 0 and 1.
  EXPECT_EQ(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(textOut)->Mode->MaxMode, 2);

  EFI_SYSTEM_TABLE* system = st();
  // The line break at the end moves the cursor to the start of row 1, which is where the StdErr
  // text is then expected: both outputs share one screen and one cursor.
  std::u16string hello = u"hello on every screen\r\n";
  ASSERT_EQ(system->ConOut->OutputString(system->ConOut, hello.data()), EFI_SUCCESS);
  std::u16string oops = u"oops";
  ASSERT_EQ(system->StdErr->OutputString(system->StdErr, oops.data()), EFI_SUCCESS);
  EXPECT_EQ(Row(*vga->Adapter(), 0), "hello on every screen");
  EXPECT_EQ(Row(*vga->Adapter(), 1), "oops");
  // The logs keep the two streams apart and hold the raw text with its line break, unlike the
  // screen.
  EXPECT_EQ(conOut().Utf8(), "hello on every screen\r\n");
  EXPECT_EQ(stdErr().Utf8(), "oops");

  const fwp::ConsoleBoard* consoles = boot.Component<fwp::ConsoleBoard>();
  ASSERT_NE(consoles, nullptr);
  // The two members are the destinations checked above, the VGA screen and the platform's log. The
  // input side has none, yet ConIn still points at a usable protocol.
  EXPECT_EQ(consoles->Out()->Members().size(), 2u);
  EXPECT_EQ(consoles->Err()->Members().size(), 2u);
  EXPECT_TRUE(consoles->In()->Members().empty());
  EXPECT_EQ(system->ConIn, consoles->In()->Protocol());
  // The table's CRC covers the new consoles.
  const UINT32 crc = system->Hdr.CRC32;
  // UEFI defines the header checksum with its own CRC32 field taken as zero, so the field is
  // cleared for the calculation and put back afterwards.
  system->Hdr.CRC32 = 0;
  UINT32 computed = 0;
  ASSERT_EQ(bs()->CalculateCrc32(system, sizeof *system, &computed), EFI_SUCCESS);
  system->Hdr.CRC32 = crc;
  EXPECT_EQ(computed, crc);
}

TEST_F(VgaConsoleBoardTest, SettingsShapeTheAdapter) {
  fwp::SystemBoot& boot = Boot({{"vga.Device", "5"}, {"vga.ModeCount", "1"}});
  const fwp::VgaBoard* vga = boot.Component<fwp::VgaBoard>();
  ASSERT_NE(vga->Adapter(), nullptr);
  // The adapter is looked up at bus 0, device 5, function 0, which shows that the setting moved it
  // on the simulated bus.
  EXPECT_NE(machine().Pcie().Find(0, 5, 0), nullptr);
  VOID* textOut = nullptr;
  ASSERT_EQ(bs()->HandleProtocol(vga->Controller(), &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &textOut), EFI_SUCCESS);
  // One mode instead of the default two, so vga.ModeCount reaches the console driver through the
  // adapter.
  EXPECT_EQ(static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(textOut)->Mode->MaxMode, 1);
}

TEST_F(VgaConsoleBoardTest, WithoutTextModesTheConsoleDoesNotBind) {
  fwp::SystemBoot& boot = Boot({{"vga.ModeCount", "0"}});
  const fwp::VgaBoard* vga = boot.Component<fwp::VgaBoard>();
  VOID* textOut = nullptr;
  // The controller handle is still there, but the driver has not installed its text output
  // protocol on it.
  EXPECT_NE(bs()->HandleProtocol(vga->Controller(), &EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &textOut), EFI_SUCCESS);
}

struct BadSetting {
  const char* key;
  const char* value;
};

// Derives from the boot fixture because these values are refused by a whole boot, not by a direct
// call to a conversion.
class VgaBadSettingTest : public VgaConsoleBoardTest, public ::testing::WithParamInterface<BadSetting> {};

// Each refused before any image runs, with the setting's name.
TEST_P(VgaBadSettingTest, IsRefusedByName) {
  // The handler names only std::invalid_argument, so a refusal of another exception type escapes
  // it and fails the test.
  try {
    Boot({{GetParam().key, GetParam().value}});
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().key), std::string::npos) << e.what();
  }
  EXPECT_EQ(images().Find("VgaTextConsole"), nullptr);
}

// Device 32 is one past the range and mode count 256 needs a ninth bit. Device 0 lies within the
// catalogued range of 0 to 0x1F and must be refused all the same.
INSTANTIATE_TEST_SUITE_P(Vga, VgaBadSettingTest,
                         ::testing::Values(BadSetting{"vga.Device", "32"}, BadSetting{"vga.ModeCount", "256"},
                                           BadSetting{"vga.Device", "0"}, BadSetting{"vga.Adapter", "maybe"}));

}  // namespace
