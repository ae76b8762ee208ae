// Status-code reporting, device-path size, driver-model registration and component-name tables.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/DriverModel.h"
#include "protocols/StatusCode.h"

// Located on the first report and kept for the image's lifetime.
extern EFI_STATUS_CODE_RUNTIME_PROTOCOL* StatusCodeInterface;

EFI_STATUS LibReportStatus(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                           const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data);
// Reports with the device path (null allowed) as extended data. Paths that the 16-bit record
// length cannot describe are refused with EFI_INVALID_PARAMETER.
EFI_STATUS LibReportStatusWithPath(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   const EFI_GUID* callerId, const EFI_DEVICE_PATH_PROTOCOL* devicePath);
// Bytes through the end-of-entire-path node; 0 for a null path or one with a node shorter than
// its own 4-byte header (such a path cannot be walked).
UINTN LibDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* devicePath);

inline constexpr UINTN DEVICE_PATH_STATUS_HEADER_SIZE = 20;

EFI_STATUS LibInstallBinding(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable,
                             EFI_DRIVER_BINDING_PROTOCOL* driverBinding, EFI_HANDLE driverBindingHandle);
EFI_STATUS LibInstallDriverModel(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable,
                                 EFI_DRIVER_BINDING_PROTOCOL* driverBinding, EFI_HANDLE driverBindingHandle,
                                 EFI_COMPONENT_NAME_PROTOCOL* componentName,
                                 EFI_DRIVER_CONFIGURATION_PROTOCOL* driverConfiguration,
                                 EFI_DRIVER_DIAGNOSTICS_PROTOCOL* driverDiagnostics);

struct NameTableEntry {
  CHAR8* LanguageCode;  // 3 ASCII letters; copies made by LibAddName carry no terminator
  CHAR16* Text;
};
static_assert(sizeof(NameTableEntry) == 8);

BOOLEAN LanguageCodeEqual(const CHAR8* a, const CHAR8* b);
EFI_STATUS LibLookupName(const CHAR8* language, const CHAR8* supportedLanguages, const NameTableEntry* table,
                         CHAR16** text);
EFI_STATUS LibAddName(const CHAR8* language, const CHAR8* supportedLanguages, NameTableEntry** table,
                      const CHAR16* text);
EFI_STATUS LibFreeNameTable(NameTableEntry* table);
