// The setup browser on a whole boot, driven by keys: what it writes to "Setup" and "Lang" for
// each way of changing an answer, and what it refuses. And the form set reader over malformed
// IFR: every walk ends inside the pack.
#include <gtest/gtest.h>

#include <functional>

#include "efi/GlobalVariable.h"
#include "platform/providers/hii/HiiPackBuilder.h"
#include "platform/providers/hii/PlatformSetupPackage.h"
#include "platform/shell/FormSet.h"
#include "platform/shell/tests/ShellFixture.h"

namespace {

using namespace fwp::shell;
using L = fwp::hii::PlatformSetupLayout;

class SetupBrowserTest : public fwp::shell::testing::ShellFixture {
 protected:
  std::vector<uint8_t> SetupBytes() {
    auto v = platform().Variables().Find(u"Setup", fwp::hii::kPlatformSetupGuid);
    return v ? v->data : std::vector<uint8_t>{};
  }
  std::string Lang() {
    auto v = platform().Variables().Find(u"Lang", EFI_GLOBAL_VARIABLE);
    return v ? std::string(v->data.begin(), v->data.end()) : "";
  }
  fwp::shell::testing::ScriptedKeys& K() { return keys(); }
};

struct ChangeCase {
  const char* name;
  std::vector<EFI_INPUT_KEY> keys;  // after "setup", before F10
  uint16_t offset;
  uint16_t value;                   // the answer saved (a byte, or the low byte of a word)
};

class SetupChangeTest : public SetupBrowserTest, public ::testing::WithParamInterface<ChangeCase> {};

EFI_INPUT_KEY S(uint16_t scan) { return {scan, 0}; }
EFI_INPUT_KEY C(char16_t c) { return {kScanNull, c}; }
const EFI_INPUT_KEY kEnter = C(kCharCarriageReturn);

// Each change is saved by F10 at its question's offset; every other byte stays as it was.
TEST_P(SetupChangeTest, SavedAtItsOffset) {
  std::vector<uint8_t> before = SetupBytes();
  ASSERT_EQ(before.size(), L::kSize);
  K().Line(u"setup");
  for (const EFI_INPUT_KEY& k : GetParam().keys) K().Key(k.ScanCode, k.UnicodeChar);
  K().Key(kScanF10);
  std::string out = Run();
  EXPECT_NE(out.find("setup: saved"), std::string::npos) << out;
  std::vector<uint8_t> after = SetupBytes();
  std::vector<uint8_t> expected = before;
  expected[GetParam().offset] = static_cast<uint8_t>(GetParam().value);
  EXPECT_EQ(after, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SetupChangeTest,
    ::testing::Values(
        // Main: Language, Boot timeout, Serial console, Terminal type.
        ChangeCase{"NumericTyped", {S(kScanDown), kEnter, C('1'), C('2'), kEnter}, L::kBootTimeout, 12},
        ChangeCase{"NumericPlusMinus", {S(kScanDown), C('+'), C('+'), C('-')}, L::kBootTimeout, 4},
        ChangeCase{"NumericClampsAtTheTop", {S(kScanDown), kEnter, C('6'), C('0'), kEnter, C('+')}, L::kBootTimeout, 60},
        ChangeCase{"OneOfPopup", {S(kScanDown), S(kScanDown), kEnter, S(kScanDown), kEnter}, L::kSerialConsole, 2},
        ChangeCase{"OneOfWrapsWithPlus", {S(kScanEnd), C('+')}, L::kTerminalType, 0},
        // Advanced: SATA mode, HD Audio, USB legacy, Wake on LAN, Fan trip point, ASPM.
        ChangeCase{"CheckBox", {S(kScanRight), S(kScanDown), kEnter}, L::kHdAudio, 0},
        ChangeCase{"CheckBoxSpace", {S(kScanLeft), S(kScanDown), S(kScanDown), S(kScanDown), C(' ')}, L::kWakeOnLan, 1},
        ChangeCase{"NumericStep", {S(kScanRight), S(kScanDown), S(kScanDown), S(kScanDown), S(kScanDown), C('+')},
                   L::kFanTripPoint, 80},
        ChangeCase{"PopupEscKeeps", {S(kScanRight), S(kScanEnd), kEnter, S(kScanDown), S(kScanEsc), C('-')},
                   L::kPcieAspm, 3}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// Numbers outside the range or off the step are refused in the popup; Esc leaves it unchanged.
TEST_F(SetupBrowserTest, NumericPopupRefusesOutOfRangeAndOffStep) {
  std::vector<uint8_t> before = SetupBytes();
  K().Line(u"setup");
  K().Key(kScanRight);
  for (int i = 0; i < 4; ++i) K().Key(kScanDown);  // fan trip point: 40-95, step 5
  K().Key(kScanNull, kCharCarriageReturn).Type(u"99").Key(kScanNull, kCharCarriageReturn);
  K().Key(kScanNull, kCharBackspace).Key(kScanNull, kCharBackspace).Type(u"42").Key(kScanNull, kCharCarriageReturn);
  K().Key(kScanEsc).Key(kScanF10);
  std::string out = Run();
  EXPECT_NE(out.find("out of range"), std::string::npos);
  EXPECT_NE(out.find("not a step"), std::string::npos);
  EXPECT_NE(out.find("Range 40 - 95"), std::string::npos);
  EXPECT_EQ(SetupBytes(), before);
}

TEST_F(SetupBrowserTest, EscWithChangesAsksAndDiscards) {
  std::vector<uint8_t> before = SetupBytes();
  K().Line(u"setup").Key(kScanDown).Type(u"+").Key(kScanEsc).Type(u"x").Type(u"n");  // asked; stays
  K().Key(kScanEsc).Type(u"y");                                                     // asked; leaves
  std::string out = Run();
  EXPECT_NE(out.find("Leave without saving? (Y/N)"), std::string::npos);
  EXPECT_NE(out.find("setup: changes discarded"), std::string::npos) << out;
  EXPECT_EQ(SetupBytes(), before);
  EXPECT_EQ(platform().Variables().Find(u"Setup", fwp::hii::kPlatformSetupGuid)->data, before);
}

TEST_F(SetupBrowserTest, LanguageSwitchesTheFormsAndLang) {
  ASSERT_EQ(Lang(), "eng");
  K().Line(u"setup").Key(kScanNull, kCharCarriageReturn).Key(kScanDown).Key(kScanNull, kCharCarriageReturn);
  K().Key(kScanEsc);
  std::string out = Run();
  EXPECT_EQ(Lang(), "fra");
  EXPECT_NE(out.find("Configuration de la plate-forme"), std::string::npos);
  EXPECT_NE(out.find("D\u00E9lai de d\u00E9marrage"), std::string::npos);
  EXPECT_NE(out.find("\u2554"), std::string::npos) << "the popup's frame";
  // The next time it opens in French.
  K().Line(u"setup").Key(kScanEsc);
  out = Run();
  EXPECT_EQ(out.find("Platform Setup"), std::string::npos);
  EXPECT_NE(out.find("Configuration de la plate-forme"), std::string::npos);
}

TEST_F(SetupBrowserTest, WithoutTheVariableStartsFromTheFormsDefaults) {
  platform().RuntimeServices()->SetVariable(u"Setup", &fwp::hii::kPlatformSetupGuid, 0, 0, nullptr);
  ASSERT_TRUE(SetupBytes().empty());
  K().Line(u"setup").Key(kScanF10);
  Run();
  EXPECT_EQ(SetupBytes(), fwp::hii::PlatformStandardDefaults().Image());
}

// ---- the form set reader ----

std::vector<uint8_t> GoodPack() { return fwp::hii::PlatformSetupForms().Pack(); }

TEST(FormSetTest, ReadsThePlatformForms) {
  std::vector<uint8_t> pack = GoodPack();
  FormSet set = ParseFormSet(pack.data(), pack.size());
  ASSERT_FALSE(set.malformed);
  EXPECT_EQ(set.nvDataSize, L::kSize);
  ASSERT_EQ(set.forms.size(), 2u);
  size_t questions = 0, options = 0;
  for (const Form& f : set.forms) {
    for (const FormItem& i : f.items) {
      questions += i.IsQuestion() ? 1 : 0;
      options += i.options.size();
    }
  }
  EXPECT_EQ(questions, 9u);
  EXPECT_EQ(options, 3u + 4u + 3u + 4u);
  const FormItem& fan = set.forms[1].items[5];
  EXPECT_EQ(fan.kind, ItemKind::Numeric);
  EXPECT_EQ(fan.questionId, L::kFanTripPoint);
  EXPECT_EQ(fan.minimum, 40);
  EXPECT_EQ(fan.maximum, 95);
  EXPECT_EQ(fan.step, 5);
}

TEST(FormSetTest, MalformedPacksEndTheWalkInside) {
  std::vector<uint8_t> good = GoodPack();
  const size_t firstOp = sizeof(EFI_HII_PACK_HEADER);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> spoil;
  };
  const Case cases[] = {
      {"ZeroLengthOperation", [&](std::vector<uint8_t>& p) { p[firstOp + 1] = 0; }},
      {"OperationPastThePack", [&](std::vector<uint8_t>& p) { p[firstOp + 1] = 0xFF; }},
      {"FormSetTooShort", [&](std::vector<uint8_t>& p) { p[firstOp + 1] = 4; }},
      {"PackLengthBeyondTheBuffer", [&](std::vector<uint8_t>& p) { p.resize(p.size() - 7); }},
      {"HeaderOnly", [&](std::vector<uint8_t>& p) { p.resize(firstOp - 1); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pack = good;
    c.spoil(pack);
    // A copy of exactly the bytes given: reading past them is a fault the sanitizers and the
    // allocator's guard see.
    std::vector<uint8_t> exact(pack.begin(), pack.end());
    FormSet set = ParseFormSet(exact.data(), exact.size());
    EXPECT_TRUE(set.malformed || set.forms.size() < 2) << c.name;
  }
}

}  // namespace
