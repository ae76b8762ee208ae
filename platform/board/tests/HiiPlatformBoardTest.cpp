// The HII board component: the platform's setup package it registers during a simulated boot
// (forms and strings in two languages, default images over the current "Setup"), and the
// setting that turns the registration off.
#include <memory>

#include "platform/board/SystemBoot.h"
#include "platform/board/components/HiiPlatformBoard.h"
#include "platform/providers/hii/HiiInspector.h"
#include "platform/testing/FwTest.h"
#include "protocols/Hii.h"

namespace {

namespace hii = fwp::hii;

// board_ and db_ stay null until Boot has run, and remain null if the component or the protocol is
// not found. Each test therefore asserts them before use.
class PlatformPackageTest : public fwp::testing::PlatformTest {
 protected:
  void Boot() {
    boot_ = std::make_unique<fwp::SystemBoot>(platform(), fwp::Settings{});
    boot_->Run({"HiiDatabaseService", "BuiltinFont", "EnglishCollation"});
    board_ = boot_->Component<fwp::HiiPlatformBoard>();
    db_ = Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
  }
  std::unique_ptr<fwp::SystemBoot> boot_;
  const fwp::HiiPlatformBoard* board_ = nullptr;
  EFI_HII_PROTOCOL* db_ = nullptr;
};

TEST_F(PlatformPackageTest, RegistersFormsAndStringsInTwoLanguages) {
  Boot();
  ASSERT_NE(board_, nullptr);
  ASSERT_NE(db_, nullptr);
  EXPECT_EQ(board_->Status(), EFI_SUCCESS);
  // Exactly one handle is expected, so the font and collation drivers in the same boot must not
  // add any to this list.
  ASSERT_EQ(hii::HiiHandles(db_), std::vector<EFI_HII_HANDLE>{board_->Handle()});

  hii::HandleSummary h = hii::InspectHandle(db_, board_->Handle());
  EXPECT_FALSE(h.ifrMalformed);
  EXPECT_TRUE(h.hasFormSet);
  EXPECT_TRUE(fwp::SameGuid(h.formSetGuid, hii::kPlatformSetupGuid));
  EXPECT_EQ(h.title, u"Platform Setup");
  EXPECT_EQ(h.nvDataSize, hii::PlatformSetupLayout::kSize);
  ASSERT_EQ(h.languages.size(), 2u);
  EXPECT_EQ(h.languages[0].codes, u"eng");
  EXPECT_EQ(h.languages[1].codes, u"fra");
  EXPECT_EQ(h.languages[1].printableName, u"Fran\u00E7ais");
  // Equal counts in both languages: a string added in one language but not in the other fails
  // here.
  EXPECT_EQ(h.languages[0].strings, 42u);
  EXPECT_EQ(h.languages[1].strings, 42u);
  EXPECT_EQ(h.languages[0].renderable, 42u) << "every English string can be drawn with the built-in font";
  EXPECT_LT(h.languages[1].renderable, 42u) << "accented French letters have no glyph";
  ASSERT_EQ(h.forms.size(), 2u);
  EXPECT_EQ(h.forms[0].id, hii::kMainForm);
  EXPECT_EQ(h.forms[0].title, u"Main");
  EXPECT_EQ(h.forms[0].questions, 3u);
  EXPECT_EQ(h.forms[1].id, hii::kAdvancedForm);
  EXPECT_EQ(h.forms[1].questions, 6u);
  EXPECT_EQ(h.forms[1].labels, std::vector<EFI_FORM_LABEL>{hii::kAddInDevicesLabel});
  // String 2 is the form set title. The same id gives the French text when the language is named
  // and follows the "Lang" variable when it is null.
  EXPECT_EQ(hii::HiiString(db_, board_->Handle(), 2, u"fra"), u"Configuration de la plate-forme");
  EXPECT_EQ(hii::HiiString(db_, board_->Handle(), 2, nullptr), u"Platform Setup") << "\"Lang\" is eng";
}

TEST_F(PlatformPackageTest, DefaultImagesLayIfrDefaultsOverTheCurrentSetup) {
  Boot();
  ASSERT_NE(board_, nullptr);
  ASSERT_EQ(board_->Status(), EFI_SUCCESS);
  // The changed image is stored before any defaults are asked for, because DefaultImages starts
  // from the variable as it stands.
  std::vector<uint8_t> current = fwp::HiiPlatformBoard::CurrentSetup().Image();
  current[0x0F] = 0x5A;  // a byte no question covers keeps the variable's value
  platform().Variables().Put(u"Setup", hii::kPlatformSetupGuid, 7, current);

  using L = hii::PlatformSetupLayout;
  // Both passes read the same stored variable, so the mask alone accounts for the differences
  // between the two results.
  for (UINTN mask : {EFI_IFR_DEFAULT_MASK_STANDARD, EFI_IFR_DEFAULT_MASK_MANUFACTURING}) {
    SCOPED_TRACE(mask);
    std::vector<hii::VariableImage> images;
    ASSERT_EQ(hii::DefaultImages(db_, bs(), board_->Handle(), mask, &images), EFI_SUCCESS);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].name, u"Setup");
    EXPECT_EQ(images[0].varId, 0);
    // The expected image starts as the full default table for this mask. The bytes that the forms
    // give no default for are then put back to the current value.
    std::vector<uint8_t> expected = (mask == EFI_IFR_DEFAULT_MASK_STANDARD ? hii::PlatformStandardDefaults()
                                                                          : hii::PlatformManufacturingDefaults())
                                        .Image();
    expected[L::kUsbLegacy] = current[L::kUsbLegacy];  // no default flag: the current value stays
    // Only the standard pass keeps the current value here; under the manufacturing mask the byte
    // has to come from the manufacturing table.
    if (mask == EFI_IFR_DEFAULT_MASK_STANDARD) expected[L::kWakeOnLan] = current[L::kWakeOnLan];
    expected[0x0F] = 0x5A;
    EXPECT_TRUE(fwp::testing::SameBytes(expected, images[0].data.data(), images[0].data.size()));
  }
}

TEST_F(PlatformPackageTest, SettingTurnsTheRegistrationOff) {
  // Boot() takes no settings, so this test builds its own boot and has to locate the protocol
  // itself; board_ stays null.
  boot_ = std::make_unique<fwp::SystemBoot>(platform(), [] {
    fwp::Settings s;
    s.Set("hii.Package", "false");
    return s;
  }());
  boot_->Run({"HiiDatabaseService"});
  db_ = Locate<EFI_HII_PROTOCOL>(EFI_HII_PROTOCOL_GUID);
  // With the database known to be there, an empty handle list can only mean that nothing was
  // registered.
  ASSERT_NE(db_, nullptr);
  EXPECT_TRUE(hii::HiiHandles(db_).empty());
}

}  // namespace
