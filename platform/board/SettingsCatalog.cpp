/*
 * Builds the table of accepted settings once and answers lookups from it. Number, Flag and Text
 * each fill a row through Spec, and a limit they do not set stays at the type's maximum;
 * FindSetting scans the rows, and the Settings readers use the row found to refuse a value. The
 * defaults here are text for display: a component passes its own fallback when it reads a key, so
 * the two must be kept equal by hand.
 */
#include "platform/board/SettingsCatalog.h"

#include <cstdio>

namespace fwp {
namespace {
using K = SettingSpec::Kind;
constexpr uint64_t kByte = 0xFF, kWord = 0xFFFF, kDword = 0xFFFFFFFF;

// Spec takes help before example, while Number and Text take example before help. Both are
// strings, so a swapped pair still compiles.
SettingSpec Spec(std::string key, K kind, std::string def, std::string help, std::string example) {
  SettingSpec s;
  s.key = std::move(key);
  s.kind = kind;
  s.defaultText = std::move(def);
  s.help = std::move(help);
  s.example = std::move(example);
  return s;
}
// The limit is inclusive: with kByte, Settings::Number accepts 0xFF and refuses 0x100.
SettingSpec Number(std::string key, std::string def, uint64_t max, std::string example, std::string help) {
  SettingSpec s = Spec(std::move(key), K::Number, std::move(def), std::move(help), std::move(example));
  s.max = max;
  return s;
}
SettingSpec Flag(std::string key, bool def, std::string help) {
  // The example has to differ from the default, and a flag has just one other value.
  return Spec(std::move(key), K::Flag, def ? "true" : "false", std::move(help), def ? "false" : "true");
}
// The length is counted without a terminator, and an empty choices list accepts any word. With a
// limit of 23, the 18 characters of "fw hosted platform" pass.
SettingSpec Text(std::string key, std::string def, std::string example, std::string help, size_t maxLength = SIZE_MAX,
                 std::vector<std::string> choices = {}) {
  SettingSpec s = Spec(std::move(key), K::String, std::move(def), std::move(help), std::move(example));
  s.maxLength = maxLength;
  s.choices = std::move(choices);
  return s;
}
}  // namespace

const std::vector<SettingSpec>& SettingsCatalog() {
  // Row order is also the order of SettingKeys and of the help text. The vector is const once
  // built, so row pointers from FindSetting stay valid until static objects are destroyed. The
  // choices of acpi.LegacyBios must match the words AcpiBoard::Install compares.
  static const std::vector<SettingSpec> catalog = {
      Number("sb.DeviceEnables", "0x2EFC", kDword, "0x3F", "the south-bridge policy's DeviceEnables (26.0, 29.2, 30.2 off)"),
      Number("sb.Revision", "2", kByte, "3", "the LPC bridge's revision ID"),
      Text("sb.Codecs", "0:0x10EC0262", "none", "codecs on the HD Audio links: input:id[:revision],... or none"),
      Number("sb.HdaOptions", "0x05", kByte, "0", "the policy's HdaOptions (wake enable, second virtual channel)"),
      Number("sb.TrafficClass", "1", kByte, "9", "the policy's HD Audio traffic class"),
      Number("sb.MiscOptions", "0", kByte, "1", "the policy's MiscOptions"),
      Flag("sb.VerbTables", true, "the policy carries the verb table of the default codec"),
      Flag("sb.Policy", true, "the south-bridge policy protocol is installed"),
      Flag("sb.HdAudio", true, "an HD Audio controller sits at 27.0"),
      Number("sb.CrstDelayUs", "50", 1000000, "1000", "microseconds a CRST change takes to show"),
      Flag("sb.CrstStuck", false, "the HD Audio controller's CRST never changes"),
      Flag("sb.PlatformCtlStuck", false, "the platform controller never goes idle"),
      Flag("pci.Lan", true, "a LAN controller sits at 25.0"),
      Number("pci.LanIrq", "11", kByte, "5", "the LAN controller's Interrupt Line"),
      Number("wd.Timeout", "300", kDword, "0", "seconds the watchdog is armed for late in boot (0: disarmed)"),
      Flag("wd.Handler", true, "the board registers a watchdog expiry handler"),
      Number("wd.RunSeconds", "0", kDword, "400", "virtual seconds the machine runs after arming; past the timeout it resets"),
      Number("pic.PowerOnMask", "0x0000", kWord, "0xFFFF", "the 8259 pair's IRQ mask before any driver runs"),
      Flag("mem.ConfigHob", true, "the memory configuration GUID HOB is in the HOB list"),
      Number("mem.TotalMb", "512", kDword, "1024", "the total memory the memory configuration records"),
      Flag("smbios.Provider", true, "the default-data provider is installed"),
      Text("smbios.Manufacturer", "fw hosted platform", "Maker", "the SMBIOS policy defaults' manufacturer", 23),
      Text("smbios.Product", "PCIe south bridge PC", "Box", "the SMBIOS policy defaults' product name", 23),
      Number("legacy.EbdaSegment", "0x9FC0", kWord, "0", "the EBDA segment in the BIOS data area (0: none)"),
      Flag("legacy.Source", true, "the hand-off table source is installed"),
      Text("legacy.KeyTable", "3B:1,44:2,86:4,01:3", "01:1", "the hand-off source table, code:flags,..."),
      Number("legacy.Mailbox", "none", kDword, "5", "a value legacy code leaves in the EBDA mailbox late in boot"),
      Text("acpi.LegacyBios", "present", "late", "the legacy BIOS protocol: present, late (after S3Save) or absent",
           SIZE_MAX, {"present", "late", "absent"}),
      Number("acpi.Publish", "0x0E", kDword, "0x2", "the ACPI versions PublishTables is asked for"),
      Flag("acpi.S3Save", true, "S3Save is called late in boot"),
      Flag("sec.PolicyOverride", false, "the platform's security policy protocol is installed"),
      Flag("hii.Package", true, "the platform's setup package is registered with the HII database"),
      Flag("hii.SetupVariable", true, "a \"Setup\" variable exists before boot"),
      Flag("hub.Producers", true, "the platform logs into the data hub"),
      Text("hub.Message", "", "hello", "one more debug text logged late in boot"),
      Flag("serial.Com1", true, "a UART at COM1 (0x3F8)"),
      Flag("serial.Com1HotPlug", false, "COM1's controller handle carries the hot-plug marker"),
      Flag("serial.Com2", true, "a UART at COM2 (0x2F8)"),
      Flag("serial.Com2HotPlug", false, "COM2's controller handle carries the hot-plug marker"),
      Flag("vga.Adapter", true, "a VGA adapter on bus 0"),
      Number("vga.Device", "2", 31, "3", "the VGA adapter's PCI device number"),
      Number("vga.ModeCount", "2", kByte, "1", "the text modes the VGA adapter offers"),
  };
  return catalog;
}

// Compares whole keys with case, so "SB.Policy" finds nothing. Null means an unknown key, which
// Settings::UnknownKey reports.
const SettingSpec* FindSetting(const std::string& key) {
  for (const SettingSpec& s : SettingsCatalog()) {
    if (s.key == key) return &s;
  }
  return nullptr;
}

std::vector<std::string> SettingKeys() {
  std::vector<std::string> keys;
  for (const SettingSpec& s : SettingsCatalog()) keys.push_back(s.key);
  return keys;
}

std::string SettingsHelp() {
  std::string out;
  // snprintf keeps at most 255 characters, newline included. Indent, columns, separators and
  // newline take 46, which leaves 209 for the help text while key and default fit their columns.
  char line[256];
  for (const SettingSpec& s : SettingsCatalog()) {
    // The widths are minimums: a longer key or default pushes the rest of its line to the right
    // instead of being cut.
    std::snprintf(line, sizeof line, "  %-20s %-21s %s\n", s.key.c_str(), s.defaultText.c_str(), s.help.c_str());
    out += line;
  }
  return out;
}

}  // namespace fwp
