// ACPI table layouts shared with the operating system and the resume code: the root pointers,
// the common description header, the FADT, the FACS, and the tables the platform hands in
// (MADT, HPET, MCFG). Every structure is packed and little-endian; offsets are asserted.
#pragma once

#include "efi/Base.h"

// A four-character table signature as the little-endian UINT32 that starts the table.
constexpr UINT32 AcpiSignature(const char (&text)[5]) {
  // The first character lands in the lowest byte, so "FACP" becomes 0x50434146 and reads F, A, C,
  // P in memory. The inner cast to UINT8 stops a negative char from spreading sign bits over the
  // other bytes. The array type accepts a four-letter literal with its terminator, which is not
  // used.
  return static_cast<UINT32>(static_cast<UINT8>(text[0])) | (static_cast<UINT32>(static_cast<UINT8>(text[1])) << 8) |
         (static_cast<UINT32>(static_cast<UINT8>(text[2])) << 16) |
         (static_cast<UINT32>(static_cast<UINT8>(text[3])) << 24);
}

// The FADT's signature is "FACP", not its usual abbreviation; likewise the MADT below is marked
// "APIC". Searching for a table by its common name would miss both.
inline constexpr UINT32 EFI_ACPI_FADT_SIGNATURE = AcpiSignature("FACP");
inline constexpr UINT32 EFI_ACPI_FACS_SIGNATURE = AcpiSignature("FACS");
inline constexpr UINT32 EFI_ACPI_DSDT_SIGNATURE = AcpiSignature("DSDT");
inline constexpr UINT32 EFI_ACPI_RSDT_SIGNATURE = AcpiSignature("RSDT");
inline constexpr UINT32 EFI_ACPI_XSDT_SIGNATURE = AcpiSignature("XSDT");
inline constexpr UINT32 EFI_ACPI_MADT_SIGNATURE = AcpiSignature("APIC");
inline constexpr UINT32 EFI_ACPI_HPET_SIGNATURE = AcpiSignature("HPET");
inline constexpr UINT32 EFI_ACPI_MCFG_SIGNATURE = AcpiSignature("MCFG");
inline constexpr UINT32 EFI_ACPI_SSDT_SIGNATURE = AcpiSignature("SSDT");
// Eight characters including the trailing space, so it does not fit AcpiSignature, which yields 32
// bits. The lowest byte, 0x52, is the R that comes first in memory.
inline constexpr UINT64 EFI_ACPI_RSDP_SIGNATURE = 0x2052545020445352ull;  // "RSD PTR "

#pragma pack(push, 1)

// Starts the FADT, MADT, HPET and MCFG layouts below. The root pointers and the FACS do not have
// it, so code that walks tables generically must not read an OEM id or checksum from those through
// this type.
struct EFI_ACPI_DESCRIPTION_HEADER {
  UINT32 Signature;
  // Counts the whole table in bytes, this header included, and so sets the range that the checksum
  // covers.
  UINT32 Length;
  UINT8 Revision;
  // Chosen so that the table's bytes add up to 0 modulo 256: if the others sum to 0xF3, this is
  // 0x0D. It has to be recomputed after any other byte changes, including pointers filled in
  // later.
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT64 OemTableId;
  UINT32 OemRevision;
  UINT32 CreatorId;
  UINT32 CreatorRevision;
};
static_assert(sizeof(EFI_ACPI_DESCRIPTION_HEADER) == 36);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Length) == 4);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Revision) == 8);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum) == 9);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemId) == 10);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemTableId) == 16);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, OemRevision) == 24);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorId) == 28);
static_assert(offsetof(EFI_ACPI_DESCRIPTION_HEADER, CreatorRevision) == 32);

// Byte offset 9, for code that handles a table as plain bytes and has to clear or set the checksum
// in place.
inline constexpr UINT32 EFI_ACPI_DESCRIPTION_HEADER_CHECKSUM_OFFSET = offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum);

// The root system description pointer of ACPI 1.0: 20 bytes, checksum over all of them.
struct EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;
  UINT8 Checksum;
  UINT8 OemId[6];
  // Tells a reader which layout it has: 0 means that only these 20 bytes exist, 2 or more that the
  // longer form below applies.
  UINT8 Revision;
  // Being 32 bits wide, it can only refer to an RSDT below 4 GB.
  UINT32 RsdtAddress;
};
static_assert(sizeof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER) == 20);
static_assert(offsetof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER, Checksum) == 8);
static_assert(offsetof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER, OemId) == 9);
static_assert(offsetof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER, Revision) == 15);
static_assert(offsetof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress) == 16);

// ACPI 2.0 and later: the 1.0 part (checksummed alone) followed by the XSDT address and an
// extended checksum over all 36 bytes.
struct EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER {
  UINT64 Signature;
  // Covers only the first 20 bytes, through RsdtAddress. Set it before ExtendedChecksum, whose
  // range includes this byte; the reverse order would spoil the extended sum.
  UINT8 Checksum;
  UINT8 OemId[6];
  UINT8 Revision;
  UINT32 RsdtAddress;
  // The size of the whole structure, 36 bytes here. It lies outside the range of the first
  // checksum.
  UINT32 Length;
  UINT64 XsdtAddress;
  UINT8 ExtendedChecksum;
  UINT8 Reserved[3];
};
static_assert(sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER) == 36);
static_assert(offsetof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, Length) == 20);
static_assert(offsetof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress) == 24);
static_assert(offsetof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, ExtendedChecksum) == 32);

// Stays 20 for the longer pointer too, since the first checksum keeps its ACPI 1.0 range. The
// extended sum runs over the full 36 bytes instead.
inline constexpr UINT32 EFI_ACPI_RSDP_CHECKSUM_LENGTH = 20;
inline constexpr UINT32 EFI_ACPI_RSDP_CHECKSUM_OFFSET = 8;
inline constexpr UINT32 EFI_ACPI_RSDP_EXTENDED_CHECKSUM_OFFSET = 32;

// The generic address structure.
struct EFI_ACPI_GENERIC_ADDRESS_STRUCTURE {
  UINT8 AddressSpaceId;
  UINT8 RegisterBitWidth;
  UINT8 RegisterBitOffset;
  UINT8 AccessSize;
  // Sits at offset 4, which is not naturally aligned for 64 bits. Without the packing a compiler
  // that aligns UINT64 to 8 would move it to offset 8 and grow the structure to 16 bytes, shifting
  // the fields behind it in the FADT.
  UINT64 Address;
};
static_assert(sizeof(EFI_ACPI_GENERIC_ADDRESS_STRUCTURE) == 12);
static_assert(offsetof(EFI_ACPI_GENERIC_ADDRESS_STRUCTURE, Address) == 4);

// Values for AddressSpaceId; they decide whether Address is a memory address or an I/O port.
inline constexpr UINT8 EFI_ACPI_SYSTEM_MEMORY = 0;
inline constexpr UINT8 EFI_ACPI_SYSTEM_IO = 1;

// The fixed ACPI description table as far as ACPI 3.0 defines it (244 bytes). An ACPI 1.0 FADT
// is the first 116 bytes. The table registry writes FirmwareCtrl and Dsdt in every FADT and the
// two 64-bit X_ pointers in FADTs of the 2.0 set.
struct EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE {
  // Header.Length says how much of this layout is really present. In a 116-byte table the fields
  // from ResetReg on lie beyond the end and must not be read or written.
  EFI_ACPI_DESCRIPTION_HEADER Header;
  // Physical address of the FACS, with the DSDT's address next to it. Both are limited to 4 GB;
  // the 64-bit counterparts are XFirmwareCtrl and XDsdt.
  UINT32 FirmwareCtrl;
  UINT32 Dsdt;
  UINT8 IntModel;  // reserved since ACPI 2.0
  UINT8 PreferredPmProfile;
  UINT16 SciInt;
  // The I/O port to which the OS writes AcpiEnable or AcpiDisable to switch ACPI mode on or off.
  UINT32 SmiCmd;
  UINT8 AcpiEnable;
  UINT8 AcpiDisable;
  UINT8 S4BiosReq;
  UINT8 PstateCnt;
  // The eight register block addresses from here through Gpe1Blk are 32-bit I/O ports. The X
  // fields at the end describe the same blocks, in the same order, as generic addresses.
  UINT32 Pm1aEvtBlk;
  UINT32 Pm1bEvtBlk;
  UINT32 Pm1aCntBlk;
  UINT32 Pm1bCntBlk;
  UINT32 Pm2CntBlk;
  UINT32 PmTmrBlk;
  UINT32 Gpe0Blk;
  UINT32 Gpe1Blk;
  // Block lengths in bytes, belonging to the addresses above. An a/b pair of PM1 blocks shares one
  // length.
  UINT8 Pm1EvtLen;
  UINT8 Pm1CntLen;
  UINT8 Pm2CntLen;
  UINT8 PmTmrLen;
  UINT8 Gpe0BlkLen;
  UINT8 Gpe1BlkLen;
  UINT8 Gpe1Base;
  UINT8 CstCnt;
  UINT16 PLvl2Lat;
  UINT16 PLvl3Lat;
  UINT16 FlushSize;
  UINT16 FlushStride;
  UINT8 DutyOffset;
  UINT8 DutyWidth;
  UINT8 DayAlrm;
  UINT8 MonAlrm;
  UINT8 Century;
  // Falls on the odd offset 109, so it relies on the packing; natural alignment would put it at
  // 110.
  UINT16 IaPcBootArch;
  UINT8 Reserved1;
  // The last field of an ACPI 1.0 table: offset 112 plus 4 bytes gives its length of 116.
  UINT32 Flags;
  // ACPI 2.0 and later.
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE ResetReg;
  // The byte written to ResetReg to reset the machine, meaningful only if
  // EFI_ACPI_FADT_RESET_REG_SUP is set in Flags.
  UINT8 ResetValue;
  UINT8 Reserved2[3];
  // At offset 132, not a multiple of 8, so this pointer and the next are unaligned even in an
  // aligned table.
  UINT64 XFirmwareCtrl;
  UINT64 XDsdt;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1aEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1bEvtBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1aCntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm1bCntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPm2CntBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XPmTmrBlk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XGpe0Blk;
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE XGpe1Blk;
};
// The eight generic addresses start at 148 and take 12 bytes each: 148 + 96 = 244. The same step
// puts XPmTmrBlk, the sixth, at 148 + 60 = 208.
static_assert(sizeof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE) == 244);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, FirmwareCtrl) == 36);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Dsdt) == 40);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, SciInt) == 46);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, SmiCmd) == 48);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Pm1aEvtBlk) == 56);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, PmTmrBlk) == 76);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Gpe0Blk) == 80);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Pm1EvtLen) == 88);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, PLvl2Lat) == 96);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Century) == 108);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, IaPcBootArch) == 109);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Flags) == 112);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, ResetReg) == 116);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, ResetValue) == 128);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XFirmwareCtrl) == 132);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XDsdt) == 140);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XPm1aEvtBlk) == 148);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XPmTmrBlk) == 208);
static_assert(offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XGpe1Blk) == 232);

// Length of an ACPI 1.0 FADT (through Flags).
inline constexpr UINT32 EFI_ACPI_1_0_FADT_LENGTH = offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, ResetReg);
static_assert(EFI_ACPI_1_0_FADT_LENGTH == 116);
// Follows the size of the structure, so adding a field for a later ACPI revision would change this
// length as well.
inline constexpr UINT32 EFI_ACPI_2_0_FADT_LENGTH = sizeof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE);

// FADT Flags bits.
inline constexpr UINT32 EFI_ACPI_FADT_WBINVD = 1u << 0;
inline constexpr UINT32 EFI_ACPI_FADT_PROC_C1 = 1u << 2;
// Works in the negative sense: a set bit says that there is no sleep button among the fixed
// hardware features.
inline constexpr UINT32 EFI_ACPI_FADT_SLP_BUTTON = 1u << 5;
inline constexpr UINT32 EFI_ACPI_FADT_RTC_S4 = 1u << 7;
inline constexpr UINT32 EFI_ACPI_FADT_RESET_REG_SUP = 1u << 10;
// IA-PC boot architecture flags.
inline constexpr UINT16 EFI_ACPI_FADT_LEGACY_DEVICES = 1u << 0;
// This and the bit before it belong in the 16-bit IaPcBootArch, not in Flags, where the same bit
// values mean something else.
inline constexpr UINT16 EFI_ACPI_FADT_8042 = 1u << 1;

// The firmware ACPI control structure (64 bytes). No checksum; the OS and the resume code find
// the waking vector and the global lock here.
struct EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE {
  UINT32 Signature;
  UINT32 Length;
  UINT32 HardwareSignature;
  UINT32 FirmwareWakingVector;
  // Shared at run time by the OS and the firmware, which take it with atomic operations; its
  // offset of 16 keeps it naturally aligned.
  UINT32 GlobalLock;
  UINT32 Flags;
  // The 64-bit form of the waking vector. The older 32-bit field at offset 12 can only hold an
  // address below 4 GB.
  UINT64 XFirmwareWakingVector;
  UINT8 Version;
  UINT8 Reserved[31];
};
static_assert(sizeof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE) == 64);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, FirmwareWakingVector) == 12);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, GlobalLock) == 16);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, XFirmwareWakingVector) == 24);
static_assert(offsetof(EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE, Version) == 32);

// ---- the multiple APIC description table ----
struct EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER {
  // Header.Length also counts the variable-length entries that follow this 44-byte part. A reader
  // starts at offset 44 and adds each entry's Length until it reaches the end of the table.
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 LocalApicAddress;
  UINT32 Flags;
};
static_assert(sizeof(EFI_ACPI_MULTIPLE_APIC_DESCRIPTION_TABLE_HEADER) == 44);

inline constexpr UINT32 EFI_ACPI_MADT_PCAT_COMPAT = 1u << 0;
// Type values for the four entry structures below. They are not consecutive: 3 is a type with no
// structure here.
inline constexpr UINT8 EFI_ACPI_MADT_PROCESSOR_LOCAL_APIC = 0;
inline constexpr UINT8 EFI_ACPI_MADT_IO_APIC = 1;
inline constexpr UINT8 EFI_ACPI_MADT_INTERRUPT_SOURCE_OVERRIDE = 2;
inline constexpr UINT8 EFI_ACPI_MADT_LOCAL_APIC_NMI = 4;

// Type and Length open this and the other three entry layouts, so a reader can step over a type it
// does not know.
struct EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 AcpiProcessorId;
  UINT8 ApicId;
  UINT32 Flags;
};
static_assert(sizeof(EFI_ACPI_PROCESSOR_LOCAL_APIC_STRUCTURE) == 8);

struct EFI_ACPI_IO_APIC_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 IoApicId;
  UINT8 Reserved;
  UINT32 IoApicAddress;
  // The system-wide number of this I/O APIC's first input. With a base of 24, input 3 is global
  // interrupt 27.
  UINT32 GlobalSystemInterruptBase;
};
static_assert(sizeof(EFI_ACPI_IO_APIC_STRUCTURE) == 12);

// Maps a bus interrupt to a different global one, for example ISA IRQ 0 to interrupt 2. The
// 10-byte size depends on the packing, as natural alignment would round it to 12, and an entry
// placed after it may therefore start unaligned.
struct EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  UINT8 Bus;
  UINT8 Source;
  UINT32 GlobalSystemInterrupt;
  UINT16 Flags;
};
static_assert(sizeof(EFI_ACPI_INTERRUPT_SOURCE_OVERRIDE_STRUCTURE) == 10);

struct EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE {
  UINT8 Type;
  UINT8 Length;
  // 0xFF stands for all processors, so one entry can describe the NMI wiring of the whole system.
  UINT8 AcpiProcessorId;
  // Lies at offset 3; without the packing it would move to 4 and the entry would no longer be 6
  // bytes.
  UINT16 Flags;
  UINT8 LocalApicLint;
};
static_assert(sizeof(EFI_ACPI_LOCAL_APIC_NMI_STRUCTURE) == 6);

// ---- the HPET description table ----
struct EFI_ACPI_HIGH_PRECISION_EVENT_TIMER_TABLE_HEADER {
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT32 EventTimerBlockId;
  // A full generic address with a 64-bit Address, despite the 32 in the field's name.
  EFI_ACPI_GENERIC_ADDRESS_STRUCTURE BaseAddressLower32Bit;
  UINT8 HpetNumber;
  // Directly after the one-byte HpetNumber, at the odd offset 53. The parts add up to 36 + 4 + 12
  // + 1 + 2 + 1 = 56.
  UINT16 MainCounterMinimumClockTickInPeriodicMode;
  UINT8 PageProtectionAndOemAttribute;
};
static_assert(sizeof(EFI_ACPI_HIGH_PRECISION_EVENT_TIMER_TABLE_HEADER) == 56);
static_assert(offsetof(EFI_ACPI_HIGH_PRECISION_EVENT_TIMER_TABLE_HEADER, BaseAddressLower32Bit) == 40);
static_assert(offsetof(EFI_ACPI_HIGH_PRECISION_EVENT_TIMER_TABLE_HEADER, HpetNumber) == 52);

// ---- the PCI Express memory-mapped configuration table ----
struct EFI_ACPI_MEMORY_MAPPED_CONFIGURATION_BASE_ADDRESS_TABLE_HEADER {
  // The allocation structures follow this part, and their number comes from the length:
  // (Header.Length - 44) / 16, so a 60-byte table has one.
  EFI_ACPI_DESCRIPTION_HEADER Header;
  UINT64 Reserved;
};
static_assert(sizeof(EFI_ACPI_MEMORY_MAPPED_CONFIGURATION_BASE_ADDRESS_TABLE_HEADER) == 44);

struct EFI_ACPI_MEMORY_MAPPED_ENHANCED_CONFIGURATION_SPACE_BASE_ADDRESS_ALLOCATION_STRUCTURE {
  UINT64 BaseAddress;
  UINT16 PciSegmentGroupNumber;
  // Both bus numbers are inclusive. One bus takes 1 MB of configuration space, so buses 0 to 255
  // span 256 MB from BaseAddress.
  UINT8 StartBusNumber;
  UINT8 EndBusNumber;
  UINT32 Reserved;
};
static_assert(sizeof(EFI_ACPI_MEMORY_MAPPED_ENHANCED_CONFIGURATION_SPACE_BASE_ADDRESS_ALLOCATION_STRUCTURE) == 16);

#pragma pack(pop)
