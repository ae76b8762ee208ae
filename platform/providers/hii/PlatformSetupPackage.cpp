/*
 * Describes the board's firmware settings as HII data: a form set, its text in two languages and
 * images of the variable behind it. Token numbers tie the first two together, since the forms name
 * text by token and each language table supplies it by position. Layout offsets tie the questions
 * to bytes of the image in the same way. BuildPlatformSetupPackage puts forms and strings into a
 * caller's list, while the default images are written by hand and must agree with the default
 * flags in the forms.
 */
#include "platform/providers/hii/PlatformSetupPackage.h"

#include <cstring>
#include <stdexcept>

namespace fwp::hii {
namespace {

// String tokens, shared by both languages (token 0 and 1 are the language strings).
enum Token : STRING_REF {
  // Token k takes its text from index k - 2 of a table: kFirmwareVersionValue is 8 and finds
  // "1.10" at index 6. A new token needs an entry at the same place in both tables, and kTokenEnd
  // must stay last because the coverage check counts up to it.
  kTitle = kFirstTextToken,
  kTitleHelp,
  kMain,
  kAdvanced,
  kSystem,
  kFirmwareVersion,
  kFirmwareVersionValue,
  kBootTimeout,
  kBootTimeoutHelp,
  kSerialConsole,
  kSerialConsoleHelp,
  kDisabled,
  kCom1,
  kCom2,
  kTerminalType,
  kTerminalTypeHelp,
  kPcAnsi,
  kVt100,
  kVt100Plus,
  kVtUtf8,
  kDevices,
  kSataMode,
  kSataModeHelp,
  kIde,
  kAhci,
  kRaid,
  kHdAudio,
  kHdAudioHelp,
  kUsbLegacy,
  kUsbLegacyHelp,
  kWakeOnLan,
  kWakeOnLanHelp,
  kFanTripPoint,
  kFanTripPointHelp,
  kPcieAspm,
  kPcieAspmHelp,
  kL0s,
  kL1,
  kL0sL1,
  kAddInDevices,
  kTokenEnd
};

// Text of every token from kTitle on, in token order.
const std::vector<std::u16string> kEnglish = {
    u"Platform Setup",
    u"Firmware settings of this machine",
    u"Main",
    u"Advanced",
    u"System",
    u"Firmware version",
    u"1.10",
    u"Boot timeout",
    u"Seconds to wait before booting",
    u"Serial console",
    u"Where the firmware console goes",
    u"Disabled",
    u"COM1",
    u"COM2",
    u"Terminal type",
    u"Escape sequences of the serial terminal",
    u"PC-ANSI",
    u"VT-100",
    u"VT-100+",
    u"VT-UTF8",
    u"Devices",
    u"SATA mode",
    u"How the SATA controller presents its disks",
    u"IDE",
    u"AHCI",
    u"RAID",
    u"HD Audio",
    u"Enable the HD Audio controller",
    u"USB legacy support",
    u"Emulate a PS/2 keyboard for USB keyboards",
    u"Wake on LAN",
    u"Power on when a magic packet arrives",
    u"Fan trip point",
    u"Temperature in degrees Celsius",
    u"PCIe ASPM",
    u"Link power management",
    u"L0s",
    u"L1",
    u"L0s and L1",
    u"Add-in devices",
};

// Must keep the order of kEnglish. The check in PlatformSetupStrings compares sizes only, so two
// swapped entries would show the wrong text without an error.
const std::vector<std::u16string> kFrench = {
    u"Configuration de la plate-forme",
    u"R\u00E9glages du micrologiciel de cette machine",
    u"Principal",
    u"Avanc\u00E9",
    u"Syst\u00E8me",
    u"Version du micrologiciel",
    u"1.10",
    u"D\u00E9lai de d\u00E9marrage",
    u"Secondes d'attente avant le d\u00E9marrage",
    u"Console s\u00E9rie",
    u"O\u00F9 va la console du micrologiciel",
    u"D\u00E9sactiv\u00E9",
    u"COM1",
    u"COM2",
    u"Type de terminal",
    u"S\u00E9quences d'\u00E9chappement du terminal s\u00E9rie",
    u"PC-ANSI",
    u"VT-100",
    u"VT-100+",
    u"VT-UTF8",
    u"P\u00E9riph\u00E9riques",
    u"Mode SATA",
    u"Comment le contr\u00F4leur SATA pr\u00E9sente ses disques",
    u"IDE",
    u"AHCI",
    u"RAID",
    u"Audio HD",
    u"Activer le contr\u00F4leur audio HD",
    u"Prise en charge USB h\u00E9rit\u00E9e",
    u"\u00C9muler un clavier PS/2 pour les claviers USB",
    u"R\u00E9veil par le r\u00E9seau",
    u"D\u00E9marrer \u00E0 l'arriv\u00E9e d'un paquet magique",
    u"Seuil du ventilateur",
    u"Temp\u00E9rature en degr\u00E9s Celsius",
    u"ASPM PCIe",
    u"Gestion d'\u00E9nergie des liens",
    u"L0s",
    u"L1",
    u"L0s et L1",
    u"P\u00E9riph\u00E9riques additionnels",
};

using L = PlatformSetupLayout;
constexpr uint8_t kStd = EFI_IFR_FLAG_DEFAULT;
constexpr uint8_t kMfg = EFI_IFR_FLAG_MANUFACTURING;

}  // namespace

std::vector<uint8_t> PlatformSetupValues::Image() const {
  // Starting from zeros gives the reserved tail a fixed value. On a little-endian host the
  // standard defaults become 05 00 01 02 01 01 00 00 46 02, then six zero bytes.
  std::vector<uint8_t> image(L::kSize, 0);
  std::memcpy(image.data() + L::kBootTimeout, &bootTimeout, sizeof bootTimeout);
  image[L::kSerialConsole] = serialConsole;
  image[L::kTerminalType] = terminalType;
  image[L::kSataMode] = sataMode;
  image[L::kHdAudio] = hdAudio;
  image[L::kUsbLegacy] = usbLegacy;
  image[L::kWakeOnLan] = wakeOnLan;
  image[L::kFanTripPoint] = fanTripPoint;
  image[L::kPcieAspm] = pcieAspm;
  return image;
}

PlatformSetupValues PlatformStandardDefaults() {
  // usbLegacy and wakeOnLan stay 0 because their check boxes carry no kStd flag.
  PlatformSetupValues v;
  v.bootTimeout = 5;
  v.serialConsole = 1;
  v.terminalType = 2;
  v.sataMode = 1;
  v.hdAudio = 1;
  v.fanTripPoint = 70;
  v.pcieAspm = 2;
  return v;
}

PlatformSetupValues PlatformManufacturingDefaults() {
  PlatformSetupValues v;
  v.bootTimeout = 5;   // numeric questions have one default for both masks
  v.serialConsole = 1;
  v.terminalType = 3;
  // Zero is a chosen default here, as kIde carries kMfg; the same holds for pcieAspm, where
  // kDisabled does.
  v.sataMode = 0;
  v.hdAudio = 1;
  v.wakeOnLan = 1;
  v.fanTripPoint = 70;
  v.pcieAspm = 0;
  return v;
}

IfrBuilder PlatformSetupForms() {
  IfrBuilder ifr;
  // Operations are stored in call order, so an Option belongs to the OneOf opened before it, and
  // each opened scope needs its End call. Widths follow the layout: kBootTimeout is 2 bytes wide,
  // the other numeric and one-of questions 1. The fan range of 40 to 95 in steps of 5 reaches its
  // default of 70 after six steps.
  ifr.FormSet(kPlatformSetupGuid, kTitle, kTitleHelp, L::kSize)
      .Form(kMainForm, kMain)
      .Subtitle(kSystem)
      .Text(kFirmwareVersion, kFirmwareVersion, kFirmwareVersionValue)
      .Numeric(L::kBootTimeout, 2, kBootTimeout, kBootTimeoutHelp, 0, 60, 1, 5)
      .OneOf(L::kSerialConsole, 1, kSerialConsole, kSerialConsoleHelp)
      .Option(kDisabled, 0)
      .Option(kCom1, 1, kStd | kMfg)
      .Option(kCom2, 2)
      .EndOneOf()
      .OneOf(L::kTerminalType, 1, kTerminalType, kTerminalTypeHelp)
      .Option(kPcAnsi, 0)
      .Option(kVt100, 1)
      .Option(kVt100Plus, 2, kStd)
      .Option(kVtUtf8, 3, kMfg)
      .EndOneOf()
      .EndForm()
      .Form(kAdvancedForm, kAdvanced)
      .Subtitle(kDevices)
      .OneOf(L::kSataMode, 1, kSataMode, kSataModeHelp)
      .Option(kIde, 0, kMfg)
      .Option(kAhci, 1, kStd)
      .Option(kRaid, 2)
      .EndOneOf()
      .CheckBox(L::kHdAudio, kHdAudio, kHdAudioHelp, kStd | kMfg)
      .CheckBox(L::kUsbLegacy, kUsbLegacy, kUsbLegacyHelp, 0)
      .CheckBox(L::kWakeOnLan, kWakeOnLan, kWakeOnLanHelp, kMfg)
      .Numeric(L::kFanTripPoint, 1, kFanTripPoint, kFanTripPointHelp, 40, 95, 5, 70)
      .OneOf(L::kPcieAspm, 1, kPcieAspm, kPcieAspmHelp)
      .Option(kDisabled, 0, kMfg)
      .Option(kL0s, 1)
      .Option(kL1, 2, kStd)
      .Option(kL0sL1, 3)
      .EndOneOf()
      .Subtitle(kAddInDevices)
      .Label(kAddInDevicesLabel)
      .EndForm()
      .EndFormSet();
  return ifr;
}

std::vector<StringTable> PlatformSetupStrings() {
  // With kTokenEnd at 42, each language must have 42 - 2 = 40 strings.
  if (kEnglish.size() != kTokenEnd - kFirstTextToken || kFrench.size() != kEnglish.size()) {
    throw std::logic_error("platform setup strings do not cover every token");
  }
  return {{u"eng", u"English", kEnglish, 0}, {u"fra", u"Fran\u00E7ais", kFrench, 0}};
}

void BuildPlatformSetupPackage(PackageList& list) {
  // The forms go in first, so if the string check throws, list already holds their pack. The GUID
  // is the one the caller gave when constructing list.
  list.Add(PlatformSetupForms().Pack());
  list.Add(StringPackList(PlatformSetupStrings()));
}

}  // namespace fwp::hii
