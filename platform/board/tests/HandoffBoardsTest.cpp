// The board components of the six service and hand-off drivers in a whole boot of those images:
// what the platform side hands in, what the drivers made of it, and the components' settings.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "efi/GlobalVariable.h"
#include "platform/board/SystemBoot.h"
#include "platform/board/components/ArchServicesBoard.h"
#include "platform/board/components/HotPlugBoard.h"
#include "platform/board/components/PolicyHandoffBoard.h"
#include "platform/machine/legacy/BiosDataArea.h"
#include "platform/providers/policy/PlatformDefaultData.h"
#include "platform/testing/FwTest.h"
#include "protocols/DefaultDataProvider.h"
#include "protocols/SmbiosPolicy.h"

namespace {

using fwp::testing::SameBytes;

// Each booting test runs the whole list, so a driver's result is seen with the other five in the
// same boot.
const std::vector<std::string> kImages = {"SecurityStub",       "Crc32SectionExtractor", "PciHotPlugInit",
                                          "MemoryConfigSaver",  "SmbiosPolicyLoader",    "LegacyKeyTableHandoff"};

class HandoffBoardsTest : public fwp::testing::PlatformTest {
 protected:
  // The boot stays in boot_ because the tests go on using the components and image records they
  // get from it. A second call replaces it and ends the life of the reference returned before.
  fwp::SystemBoot& Boot(std::initializer_list<std::pair<const char*, const char*>> settings = {}) {
    fwp::Settings s;
    for (auto& [k, v] : settings) s.Set(k, v);
    boot_ = std::make_unique<fwp::SystemBoot>(platform(), s);
    boot_->Run(kImages);
    return *boot_;
  }
  std::unique_ptr<fwp::SystemBoot> boot_;
};

TEST_F(HandoffBoardsTest, DefaultBoot) {
  fwp::SystemBoot& boot = Boot();
  for (const std::string& name : kImages) {
    SCOPED_TRACE(name);
    fwp::ImageRecord* image = boot.Images().Find(name);
    ASSERT_NE(image, nullptr);
    // The saver is the one image expected to end with something other than EFI_SUCCESS. An image
    // whose entry point returns an error is unloaded, so its work is judged by the variable it
    // leaves behind.
    EXPECT_EQ(image->status, name == "MemoryConfigSaver" ? 0xC0000001u : EFI_SUCCESS);
  }
  EXPECT_TRUE(boot.Images().Find("MemoryConfigSaver")->unloaded);

  // The memory configuration HOB reached the variable unchanged.
  auto* handoff = boot.Component<fwp::PolicyHandoffBoard>();
  ASSERT_NE(handoff, nullptr);
  auto memoryConfig = platform().Variables().Find(u"MemoryConfig", EFI_GLOBAL_VARIABLE);
  ASSERT_TRUE(memoryConfig.has_value());
  EXPECT_EQ(memoryConfig->data, handoff->MemoryConfigBytes());
  EXPECT_EQ(std::memcmp(memoryConfig->data.data(), "MCFG", 4), 0);

  // The SMBIOS policy interface is the provider's block, holding the defaults.
  VOID* policy = Locate<VOID>(SMBIOS_POLICY_GUID);
  const fwp::PlatformDefaultData* provider = handoff->Provider();
  ASSERT_NE(provider, nullptr);
  // Comparing addresses shows that the published interface is the provider's own block and not a
  // copy; the next check compares the contents.
  EXPECT_EQ(policy, provider->Block(DEFAULT_DATA_SMBIOS_POLICY)->data());
  EXPECT_EQ(*provider->Block(DEFAULT_DATA_SMBIOS_POLICY), handoff->SmbiosDefaults());

  // The default key table and the EBDA far pointer.
  EXPECT_TRUE(SameBytes({0x3B, 1, 0, 0x44, 2, 0, 0x86, 4, 0, 0x01, 3, 0, 0, 0, 0},
                        machine().LowMemory() + 0x6000, 15));
  // The EBDA holds a marker byte at 0x3B and the segment half of the far pointer at 0x3E. Segment
  // 0x0600 * 16 = 0x6000, which is where the key table was just compared.
  uint32_t ebda = fwp::BiosDataArea::EbdaBase(machine());
  EXPECT_EQ(ebda, 0x9FC00u);
  EXPECT_EQ(machine().LowMemory()[ebda + 0x3B], 'U');
  EXPECT_EQ(machine().LowRead16(ebda + 0x3E), 0x0600);

  // The platform's section code and bus driver stand-ins got their answers.
  auto* arch = boot.Component<fwp::ArchServicesBoard>();
  // The null test comes first in the condition, and ASSERT leaves the test on failure, so the
  // lines below can use arch and its run without checking again.
  ASSERT_TRUE(arch != nullptr && arch->Run());
  ASSERT_EQ(arch->Run()->sections.size(), 2u);
  EXPECT_EQ(arch->Run()->sections[0].authenticationStatus, 0x00020002u);
  EXPECT_EQ(arch->Run()->sections[1].authenticationStatus, 0x000A000Au);
  for (auto& s : arch->Run()->sections) {
    EXPECT_TRUE(s.payloadMatches);
    EXPECT_EQ(s.fileAuthentication, EFI_SUCCESS);
  }
  EXPECT_EQ(arch->Run()->nullFileAnswer, EFI_INVALID_PARAMETER);

  auto* hotPlug = boot.Component<fwp::HotPlugBoard>();
  ASSERT_TRUE(hotPlug != nullptr && hotPlug->Run());
  ASSERT_EQ(hotPlug->Run()->controllers.size(), 6u);
  for (auto& c : hotPlug->Run()->controllers) {
    EXPECT_TRUE(c.eventSignalled);
    EXPECT_EQ(c.paddingBufferBytes, 278u);
    EXPECT_TRUE(c.endTagFound);
    EXPECT_EQ(c.descriptors.size(), 4u);
  }
  // Checks the order as well as the path: entry 3 has to be function 3 of device 0x1C.
  EXPECT_EQ(hotPlug->Run()->controllers[3].controllerPath, "PciRoot(0x0)/Pci(0x1C,0x3)");
}

TEST_F(HandoffBoardsTest, SettingsChangeWhatThePlatformHandsIn) {
  fwp::SystemBoot& boot = Boot({{"mem.ConfigHob", "false"},
                                 {"legacy.KeyTable", "10:7,20:F"},
                                 {"legacy.EbdaSegment", "0x8000"},
                                 {"legacy.Mailbox", "0x42"},
                                 {"sec.PolicyOverride", "true"},
                                 {"smbios.Manufacturer", "Example Works"}});
  EXPECT_FALSE(platform().Variables().Find(u"MemoryConfig", EFI_GLOBAL_VARIABLE).has_value());
  // Keys and values are read as hex and stored as three-byte entries, with zeros after the last
  // one. "10:7" gives 0x10, 7, 0. "20:F" gives 0x20, 7, 0, so the value F (binary 1111) arrives as
  // 7 (0111).
  EXPECT_TRUE(SameBytes({0x10, 7, 0, 0x20, 7, 0, 0, 0, 0}, machine().LowMemory() + 0x6000, 9));
  // Segment 0x8000 * 16 is 0x80000, so the marker byte moves along with the EBDA.
  EXPECT_EQ(machine().LowMemory()[0x80000 + 0x3B], 'U');
  auto* handoff = boot.Component<fwp::PolicyHandoffBoard>();
  ASSERT_TRUE(handoff->Mailbox().has_value());
  EXPECT_EQ(handoff->Mailbox()->first, 0x42u);
  EXPECT_EQ(handoff->Mailbox()->second, 0u);
  auto* arch = boot.Component<fwp::ArchServicesBoard>();
  // Under the override both sections report the same status, while the default boot gives each its
  // own.
  for (auto& s : arch->Run()->sections) EXPECT_EQ(s.authenticationStatus, 0x00030003u);
  auto* block = static_cast<const fwp::SmbiosPolicyBlock*>(Locate<VOID>(SMBIOS_POLICY_GUID));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->Manufacturer, "Example Works");
}

TEST_F(HandoffBoardsTest, SavedSmbiosPolicyReplacesTheDefaults) {
  fwp::SmbiosPolicyBlock saved = fwp::PolicyHandoffBoard::DefaultSmbiosPolicy("Saved Vendor", "Saved Product");
  const auto* bytes = reinterpret_cast<const uint8_t*>(&saved);
  // Stored before Boot, since the policy is settled while the drivers run. Attributes 0x7 are
  // non-volatile, boot service access and runtime access.
  platform().Variables().Put(u"SmbiosPolicy", SMBIOS_POLICY_GUID, 0x7, {bytes, bytes + sizeof saved});
  Boot();
  auto* block = static_cast<const fwp::SmbiosPolicyBlock*>(Locate<VOID>(SMBIOS_POLICY_GUID));
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block->Manufacturer, "Saved Vendor");
}

TEST_F(HandoffBoardsTest, BadSettingsAreRefused) {
  // In order: a key without a value, a value of 0x100 that does not fit a byte, a segment at
  // 0xA0000 where video memory begins, a segment wider than 16 bits, and a mailbox address wider
  // than 32 bits.
  const std::vector<std::pair<const char*, const char*>> bad = {
      {"legacy.KeyTable", "3B"}, {"legacy.KeyTable", "3B:100"}, {"legacy.EbdaSegment", "0xA000"},
      {"legacy.EbdaSegment", "0x10000"}, {"legacy.Mailbox", "0x100000000"}};
  for (auto& [key, value] : bad) {
    SCOPED_TRACE(std::string(key) + "=" + value);
    fwp::Settings s;
    s.Set(key, value);
    // Install is called directly on a new component, so the exception reaches the test without a
    // boot around it and no pass sees settings left by the one before.
    fwp::PolicyHandoffBoard board;
    EXPECT_THROW(board.Install(platform(), s), std::invalid_argument);
  }
}

}  // namespace
