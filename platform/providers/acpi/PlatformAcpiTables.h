// The ACPI tables this platform hands to the table registry during boot: a FADT for ACPI 1.0
// and one for ACPI 2.0 and later, the FACS, the DSDT (compiled from PlatformDsdt.asl at build
// time), the MADT, the HPET table and the MCFG for the configuration window at 0xE0000000.
// Each image carries a valid checksum of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocols/AcpiSupport.h"

namespace fwp {

struct PlatformAcpiTable {
  std::string name;  // "FADT 1.0", "DSDT", ...
  std::vector<uint8_t> bytes;
  EFI_ACPI_TABLE_VERSION versions;
};

inline constexpr EFI_ACPI_TABLE_VERSION kAcpiAllVersions =
    EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;
inline constexpr EFI_ACPI_TABLE_VERSION kAcpi2Versions = EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0;

// The platform's identity in its tables.
inline constexpr char kPlatformOemId[7] = "KORVA ";
inline constexpr char kPlatformOemTableId[9] = "VESKA   ";
inline constexpr uint32_t kPlatformOemRevision = 2;

// In the order the platform hands them in.
std::vector<PlatformAcpiTable> PlatformAcpiTables();

std::vector<uint8_t> BuildFadt(bool acpi2);
std::vector<uint8_t> BuildFacs();
std::vector<uint8_t> BuildDsdt();
std::vector<uint8_t> BuildMadt();
std::vector<uint8_t> BuildHpet();
std::vector<uint8_t> BuildMcfg();

// A description header with the platform's identity, for tests that need tables of any shape.
// The bytes after the header are `fill`; the checksum is valid.
std::vector<uint8_t> BuildTable(uint32_t signature, uint32_t length, uint8_t revision = 1, uint8_t fill = 0);
// Sets byte 9 so that the table's bytes add up to 0 (over its whole size).
void FixChecksum(std::vector<uint8_t>& table);
// The 8-bit sum of the bytes; 0 for a valid table.
uint8_t ByteSum(const void* bytes, size_t length);

}  // namespace fwp
