// The S3 resume context record: written at the end of boot, read by the resume code. Its
// address is the 4-byte data of the "AcpiGlobalVariable" variable left by an earlier boot phase.
#pragma once

#include "efi/Base.h"

inline constexpr EFI_GUID ACPI_GLOBAL_VARIABLE_GUID = {
    0xC020489E, 0x6DB2, 0x4EF2, {0x9A, 0xA5, 0xCA, 0x06, 0xFC, 0x11, 0xD3, 0x6A}};
inline constexpr CHAR16 ACPI_GLOBAL_VARIABLE_NAME[] = u"AcpiGlobalVariable";

// The fields at fixed offsets that S3Save writes; the producer's record may be longer, and the
// bytes after TotalMemoryLength belong to others.
struct AcpiS3ContextRecord {
  UINT64 NvsAreaBase;        // the 32 KB ACPI NVS work area
  UINT32 NvsAreaSize;        // 0x8000
  UINT32 Reserved0;          // not written
  UINT64 LowMemoryBase;      // a block below 1 MB
  UINT64 ScriptTableBase;    // the closed boot script, in ACPI NVS memory
  UINT64 Reserved1;          // not written
  UINT64 FacsBase;           // non-zero once S3Save has run
  UINT64 TotalMemoryLength;  // 1 MB plus the system memory above it
};
static_assert(sizeof(AcpiS3ContextRecord) == 56);
static_assert(offsetof(AcpiS3ContextRecord, NvsAreaSize) == 8);
static_assert(offsetof(AcpiS3ContextRecord, LowMemoryBase) == 16);
static_assert(offsetof(AcpiS3ContextRecord, ScriptTableBase) == 24);
static_assert(offsetof(AcpiS3ContextRecord, FacsBase) == 40);
static_assert(offsetof(AcpiS3ContextRecord, TotalMemoryLength) == 48);

inline constexpr UINT32 ACPI_S3_NVS_AREA_SIZE = 0x8000;
inline constexpr UINT32 ACPI_S3_LEGACY_MEMORY_SIZE = 256;
