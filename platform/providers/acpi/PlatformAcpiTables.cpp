/*
 * Builds the byte images of the platform's ACPI tables and pairs each with a mask of ACPI
 * versions. Builders fill a structure or append entries to a vector; where they compute a checksum
 * it comes last, since changing a byte afterwards would spoil the zero sum. They keep no state
 * between calls, and PlatformAcpiTables gathers fresh images from them into one list.
 */
#include "platform/providers/acpi/PlatformAcpiTables.h"

#include <cstring>

#include "acpi/AcpiTables.h"
#include "platform/machine/PciExpress.h"

namespace fwp {

extern const unsigned char kPlatformDsdtAml[];
extern const size_t kPlatformDsdtAmlSize;

namespace {

// The power-management registers of the south bridge's ACPI block and the other fixed
// hardware the FADT names.
constexpr uint16_t kPmBase = 0x0400;
// Each block starts at an offset from kPmBase and runs for its length below: events 0x400-0x403,
// control 0x404-0x405, timer 0x408-0x40B, GPE0 0x420-0x42F. The blocks must not overlap.
constexpr uint32_t kPm1aEvtBlk = kPmBase + 0x00;
constexpr uint32_t kPm1aCntBlk = kPmBase + 0x04;
constexpr uint32_t kPmTmrBlk = kPmBase + 0x08;
constexpr uint32_t kGpe0Blk = kPmBase + 0x20;
constexpr uint8_t kPm1EvtLen = 4;
constexpr uint8_t kPm1CntLen = 2;
constexpr uint8_t kPmTmrLen = 4;
constexpr uint8_t kGpe0BlkLen = 16;
constexpr uint16_t kSciInterrupt = 9;
constexpr uint32_t kSmiCommandPort = 0xB2;
constexpr uint8_t kAcpiEnableValue = 0xA0;
constexpr uint8_t kAcpiDisableValue = 0xA1;
constexpr uint16_t kResetPort = 0x0CF9;
constexpr uint8_t kResetValue = 0x06;  // full reset
constexpr uint8_t kRtcCenturyIndex = 0x32;
constexpr uint8_t kRtcDayAlarmIndex = 0x0D;
constexpr uint8_t kPmProfileDesktop = 1;
// ACPI reads a C2 latency above 100 and a C3 latency above 1000 microseconds as "state not
// supported", so each value is one past its limit.
constexpr uint16_t kC2Unsupported = 101;
constexpr uint16_t kC3Unsupported = 1001;

constexpr uint32_t kLocalApicBase = 0xFEE00000;
constexpr uint32_t kIoApicBase = 0xFEC00000;
constexpr uint8_t kIoApicId = 1;
constexpr uint64_t kHpetBase = 0xFED00000;
// Vendor 8086, revision 1, three comparators, 64-bit counter, legacy replacement capable.
constexpr uint32_t kHpetBlockId = 0x8086A201;
constexpr uint16_t kHpetMinimumTick = 0x0080;
constexpr uint8_t kPcieLastBus = 0xFF;

constexpr uint32_t kCreatorId = AcpiSignature("KRVA");
constexpr uint32_t kCreatorRevision = 0x00000001;

// Overwrites bytes already in `out` and does not grow it, so offset + sizeof value must not exceed
// out.size().
template <typename T>
void Put(std::vector<uint8_t>& out, size_t offset, const T& value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

template <typename T>
void Append(std::vector<uint8_t>& out, const T& value) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&value);
  out.insert(out.end(), b, b + sizeof value);
}

// Leaves Checksum at 0 for FixChecksum to set. The identity strings are copied by field size,
// which leaves out their terminating null.
EFI_ACPI_DESCRIPTION_HEADER Header(uint32_t signature, uint32_t length, uint8_t revision) {
  EFI_ACPI_DESCRIPTION_HEADER h{};
  h.Signature = signature;
  h.Length = length;
  h.Revision = revision;
  std::memcpy(h.OemId, kPlatformOemId, sizeof h.OemId);
  std::memcpy(&h.OemTableId, kPlatformOemTableId, sizeof h.OemTableId);
  h.OemRevision = kPlatformOemRevision;
  h.CreatorId = kCreatorId;
  h.CreatorRevision = kCreatorRevision;
  return h;
}

// The register width is given in bits: 4 bytes become 32, 16 become 128. `bytes` must stay below
// 32 to fit the 8-bit field.
EFI_ACPI_GENERIC_ADDRESS_STRUCTURE IoRegister(uint32_t port, uint8_t bytes) {
  return {EFI_ACPI_SYSTEM_IO, static_cast<uint8_t>(bytes * 8), 0, 0, port};
}

}  // namespace

uint8_t ByteSum(const void* bytes, size_t length) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  uint8_t sum = 0;
  for (size_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  return sum;
}

// The old checksum is zeroed first so that it does not count. If the other bytes add up to 0x34,
// the new one is 0x100 - 0x34 = 0xCC; if they add up to 0, the cast turns 0x100 into 0.
void FixChecksum(std::vector<uint8_t>& table) {
  constexpr size_t kChecksum = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);
  table[kChecksum] = 0;
  table[kChecksum] = static_cast<uint8_t>(0x100 - ByteSum(table.data(), table.size()));
}

// A length below the header size still yields a full header: length 20 gives a 36-byte image whose
// Length field says 20.
std::vector<uint8_t> BuildTable(uint32_t signature, uint32_t length, uint8_t revision, uint8_t fill) {
  std::vector<uint8_t> out(length < sizeof(EFI_ACPI_DESCRIPTION_HEADER) ? sizeof(EFI_ACPI_DESCRIPTION_HEADER) : length,
                           fill);
  Put(out, 0, Header(signature, length, revision));
  FixChecksum(out);
  return out;
}

// Fills the larger ACPI 2.0 layout for both versions, then copies out only as many bytes as the
// chosen version has.
std::vector<uint8_t> BuildFadt(bool acpi2) {
  EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE f{};
  uint32_t length = acpi2 ? EFI_ACPI_2_0_FADT_LENGTH : EFI_ACPI_1_0_FADT_LENGTH;
  f.Header = Header(EFI_ACPI_FADT_SIGNATURE, length, acpi2 ? 4 : 1);
  f.IntModel = acpi2 ? 0 : 1;  // ACPI 1.0: interrupts through the APICs
  f.PreferredPmProfile = acpi2 ? kPmProfileDesktop : 0;
  f.SciInt = kSciInterrupt;
  f.SmiCmd = kSmiCommandPort;
  f.AcpiEnable = kAcpiEnableValue;
  f.AcpiDisable = kAcpiDisableValue;
  f.Pm1aEvtBlk = kPm1aEvtBlk;
  f.Pm1aCntBlk = kPm1aCntBlk;
  f.PmTmrBlk = kPmTmrBlk;
  f.Gpe0Blk = kGpe0Blk;
  f.Pm1EvtLen = kPm1EvtLen;
  f.Pm1CntLen = kPm1CntLen;
  f.PmTmrLen = kPmTmrLen;
  f.Gpe0BlkLen = kGpe0BlkLen;
  f.PLvl2Lat = kC2Unsupported;
  f.PLvl3Lat = kC3Unsupported;
  f.DayAlrm = kRtcDayAlarmIndex;
  f.Century = kRtcCenturyIndex;
  f.Flags = EFI_ACPI_FADT_WBINVD | EFI_ACPI_FADT_PROC_C1 | EFI_ACPI_FADT_SLP_BUTTON | EFI_ACPI_FADT_RTC_S4;
  // The reset register and the X fields lie past the end of the 1.0 table. The X fields repeat the
  // ports set above from the same constants, so the two forms agree.
  if (acpi2) {
    f.IaPcBootArch = EFI_ACPI_FADT_LEGACY_DEVICES | EFI_ACPI_FADT_8042;
    f.Flags |= EFI_ACPI_FADT_RESET_REG_SUP;
    f.ResetReg = IoRegister(kResetPort, 1);
    f.ResetValue = kResetValue;
    f.XPm1aEvtBlk = IoRegister(kPm1aEvtBlk, kPm1EvtLen);
    f.XPm1aCntBlk = IoRegister(kPm1aCntBlk, kPm1CntLen);
    f.XPmTmrBlk = IoRegister(kPmTmrBlk, kPmTmrLen);
    f.XGpe0Blk = IoRegister(kGpe0Blk, kGpe0BlkLen);
  }
  std::vector<uint8_t> out(length);
  std::memcpy(out.data(), &f, length);
  FixChecksum(out);
  return out;
}

// The FACS has neither the common header nor a checksum; FixChecksum would overwrite part of its
// hardware signature at byte 9.
std::vector<uint8_t> BuildFacs() {
  EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE facs{};
  facs.Signature = EFI_ACPI_FACS_SIGNATURE;
  facs.Length = sizeof facs;
  facs.Version = 1;
  std::vector<uint8_t> out;
  Append(out, facs);
  return out;
}

std::vector<uint8_t> BuildDsdt() { return std::vector<uint8_t>(kPlatformDsdtAml, kPlatformDsdtAml + kPlatformDsdtAmlSize); }

// The header goes in as zeros and is overwritten once the total size is known: 44 + 8 + 12 + 10 +
// 10 + 6 = 90 bytes. The second field of each entry is its length, by which a reader steps to the
// next entry.
std::vector<uint8_t> BuildMadt() {
  std::vector<uint8_t> out;
  EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER head{};
  head.LocalApicAddress = kLocalApicBase;
  head.Flags = EFI_ACPI_MADT_PCAT_COMPAT;
  Append(out, head);
  Append(out, EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE{EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC, 8, 0, 0, 1});
  Append(out, EFI_ACPI_IO_APIC_STRUCTURE{EFI_ACPI_MADT_IO_APIC, 12, kIoApicId, 0, kIoApicBase, 0});
  // The timer on IRQ 0 arrives at GSI 2; the SCI is level-triggered, active high.
  Append(out, EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE{EFI_ACPI_MADT_INTERRUPT_SOURCE_OVERRIDE, 10, 0, 0, 2, 0});
  Append(out, EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE{EFI_ACPI_MADT_INTERRUPT_SOURCE_OVERRIDE, 10, 0,
                                                            static_cast<uint8_t>(kSciInterrupt), kSciInterrupt,
                                                            0x000D});
  Append(out, EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE{EFI_ACPI_MADT_LOCAL_APIC_NMI, 6, 0xFF, 0x0005, 1});
  Put(out, 0, Header(EFI_ACPI_MADT_SIGNATURE, static_cast<uint32_t>(out.size()), 1));
  FixChecksum(out);
  return out;
}

std::vector<uint8_t> BuildHpet() {
  EFI_ACPI_HIGH_PRECISION_EVENT_TIMER_TABLE_HEADER hpet{};
  hpet.Header = Header(EFI_ACPI_HPET_SIGNATURE, sizeof hpet, 1);
  hpet.EventTimerBlockId = kHpetBlockId;
  hpet.BaseAddressLower32Bit = {EFI_ACPI_SYSTEM_MEMORY, 64, 0, 0, kHpetBase};
  hpet.HpetNumber = 0;
  hpet.MainCounterMinimumClockTickInPeriodicMode = kHpetMinimumTick;
  std::vector<uint8_t> out;
  Append(out, hpet);
  FixChecksum(out);
  return out;
}

// One allocation covers segment 0, buses 0 to 255. At 1 MB of configuration space per bus that is
// 256 MB from the window's base.
std::vector<uint8_t> BuildMcfg() {
  std::vector<uint8_t> out;
  Append(out, EFI_ACPI_MEMORY_MAPPED_CONFIGURATION_BASE_ADDRESS_TABLE_HEADER{});
  Append(out, EFI_ACPI_MEMORY_MAPPED_ENHANCED_CONFIGURATION_SPACE_BASE_ADDRESS_ALLOCATION_STRUCTURE{
                  PciExpressWindow::kBase, 0, 0, kPcieLastBus, 0});
  Put(out, 0, Header(EFI_ACPI_MCFG_SIGNATURE, static_cast<uint32_t>(out.size()), 1));
  FixChecksum(out);
  return out;
}

// The two FADT masks do not overlap, so each ACPI version gets one FADT, while the other tables
// serve all versions.
std::vector<PlatformAcpiTable> PlatformAcpiTables() {
  return {
      {"FADT 1.0", BuildFadt(false), EFI_ACPI_TABLE_VERSION_1_0B},
      {"FADT 2.0+", BuildFadt(true), kAcpi2Versions},
      {"FACS", BuildFacs(), kAcpiAllVersions},
      {"DSDT", BuildDsdt(), kAcpiAllVersions},
      {"MADT", BuildMadt(), kAcpiAllVersions},
      {"HPET", BuildHpet(), kAcpiAllVersions},
      {"MCFG", BuildMcfg(), kAcpiAllVersions},
  };
}

}  // namespace fwp
