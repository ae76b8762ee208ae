// Private records of the S3 resume context driver and the steps of S3Save.
#pragma once

#include "acpi/AcpiS3Context.h"
#include "acpi/AcpiTables.h"
#include "lib/DriverSupportLib.h"
#include "protocols/AcpiS3Save.h"

inline constexpr UINT32 ACPI_S3_SAVE_INSTANCE_SIGNATURE = AcpiSignature("acsb");

struct AcpiS3SaveInstance {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_ACPI_S3_SAVE_PROTOCOL Protocol;
  // The closed image of table 0 (pool memory, owned here) when S3Save closed it but could not
  // copy it into ACPI NVS memory; the next S3Save stores it. Null otherwise.
  VOID* KeptScriptImage;
};

// The wait for a legacy BIOS that was not there when the block below 1 MB was first needed.
// Driver state of the image, reset by the entry point.
struct LegacyBiosWait {
  BOOLEAN LegacyNotifyPending;
  EFI_EVENT LegacyNotifyEvent;
  VOID* LegacyNotifyRegistration;
};
extern LegacyBiosWait TheLegacyBiosWait;

// The record named by "AcpiGlobalVariable"; the GetVariable status on failure.
EFI_STATUS ReadContextRecordAddress(AcpiS3ContextRecord** record);

// A block of `size` bytes in 0xE0000-0xFFFFF from the Compatibility16 code. Without a legacy
// BIOS the first call registers for its arrival and gives EFI_NOT_FOUND; a far call that fails
// gives EFI_DEVICE_ERROR and no address.
EFI_STATUS AllocateLegacyBlock(UINTN size, UINT32* address);
VOID EFIAPI LegacyBiosArrivedNotify(EFI_EVENT Event, VOID* Context);

// The FACS named by the FADT listed in the published ACPI RSDT.
EFI_STATUS FindFacs(UINT32* address);

// 1 MB plus the system memory at or above 1 MB in the HOB list's resource descriptors; the
// lookup's status without a HOB list, EFI_NOT_FOUND for a list without a usable hand-off table.
EFI_STATUS TotalMemoryLength(UINT64* total);

EFI_STATUS EFIAPI GetLegacyMemorySize(EFI_ACPI_S3_SAVE_PROTOCOL* This, UINTN* Size);
EFI_STATUS EFIAPI S3Save(EFI_ACPI_S3_SAVE_PROTOCOL* This, VOID* LegacyMemoryAddress);
