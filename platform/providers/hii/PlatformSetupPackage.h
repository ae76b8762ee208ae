// The platform's own setup package: the form set of the board's firmware settings, with its
// "Setup" variable, two forms (Main and Advanced), one-of, check box and numeric questions with
// standard and manufacturing defaults, a label where add-in devices can be listed, and its
// strings in English and French.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/providers/hii/HiiPackBuilder.h"

namespace fwp::hii {

// The form set's GUID, also the vendor GUID of its "Setup" variable.
inline constexpr EFI_GUID kPlatformSetupGuid = {
    0x6C1F2E0A, 0x59B4, 0x4C8D, {0x9E, 0x31, 0x5A, 0x0B, 0x7D, 0x24, 0xC3, 0x18}};

inline constexpr EFI_FORM_ID kMainForm = 1;
inline constexpr EFI_FORM_ID kAdvancedForm = 2;
inline constexpr EFI_FORM_LABEL kAddInDevicesLabel = 0x2000;

// The "Setup" variable: each question's byte offset (its QuestionId) and the data size.
struct PlatformSetupLayout {
  static constexpr uint16_t kBootTimeout = 0x00;    // UINT16, seconds, numeric
  static constexpr uint16_t kSerialConsole = 0x02;  // 0 off, 1 COM1, 2 COM2
  static constexpr uint16_t kTerminalType = 0x03;   // 0 PC-ANSI, 1 VT-100, 2 VT-100+, 3 VT-UTF8
  static constexpr uint16_t kSataMode = 0x04;       // 0 IDE, 1 AHCI, 2 RAID
  static constexpr uint16_t kHdAudio = 0x05;        // check box
  static constexpr uint16_t kUsbLegacy = 0x06;      // check box without a default
  static constexpr uint16_t kWakeOnLan = 0x07;      // check box, manufacturing default only
  static constexpr uint16_t kFanTripPoint = 0x08;   // UINT8, degrees Celsius, numeric
  static constexpr uint16_t kPcieAspm = 0x09;       // 0 off, 1 L0s, 2 L1, 3 L0s and L1
  static constexpr uint16_t kSize = 16;             // 0x0A..0x0F reserved
};

// A "Setup" image in the layout above, for tests and for seeding the variable.
struct PlatformSetupValues {
  uint16_t bootTimeout = 0;
  uint8_t serialConsole = 0, terminalType = 0, sataMode = 0, hdAudio = 0, usbLegacy = 0, wakeOnLan = 0;
  uint8_t fanTripPoint = 0, pcieAspm = 0;
  std::vector<uint8_t> Image() const;
};

// What the IFR gives for standard and manufacturing defaults, for questions that have one.
PlatformSetupValues PlatformStandardDefaults();
PlatformSetupValues PlatformManufacturingDefaults();

IfrBuilder PlatformSetupForms();
std::vector<StringTable> PlatformSetupStrings();  // English first, then French
// The whole package, ready for NewPack: the IFR pack and one string pack list, under the form
// set's GUID.
void BuildPlatformSetupPackage(PackageList& list);

}  // namespace fwp::hii
