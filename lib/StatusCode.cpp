// Status-code reports through the platform's status code protocol, located once per image.
#include "lib/DriverModelLib.h"

// Sends status codes through a protocol that is looked up on demand and cached in
// StatusCodeInterface; a failed lookup leaves the cache null, so the next report tries again. The
// path variant measures the device path, builds a temporary pool record of header plus path bytes,
// passes it to LibReportStatus and frees it whatever the result. TheBootServices must be set
// before either is called.
EFI_STATUS_CODE_RUNTIME_PROTOCOL* StatusCodeInterface;

EFI_STATUS LibReportStatus(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                           const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data) {
  if (StatusCodeInterface == nullptr) {
    VOID* found = nullptr;
    EFI_STATUS status = TheBootServices->LocateProtocol(&EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &found);
    if (EFI_ERROR(status) || found == nullptr) return EFI_UNSUPPORTED;
    StatusCodeInterface = static_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL*>(found);
  }
  return StatusCodeInterface->ReportStatusCode(type, value, instance, callerId, data);
}

EFI_STATUS LibReportStatusWithPath(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   const EFI_GUID* callerId, const EFI_DEVICE_PATH_PROTOCOL* devicePath) {
  UINTN pathSize = LibDevicePathSize(devicePath);
  // The record's total length is 16 bits: a longer path cannot be described without truncation.
  if (pathSize > 0xFFFFu - DEVICE_PATH_STATUS_HEADER_SIZE) return EFI_INVALID_PARAMETER;
  UINT16 total = static_cast<UINT16>(pathSize + DEVICE_PATH_STATUS_HEADER_SIZE);
  EFI_STATUS_CODE_DATA* record = static_cast<EFI_STATUS_CODE_DATA*>(PoolAllocate(total));
  if (record == nullptr) return EFI_OUT_OF_RESOURCES;
  record->HeaderSize = DEVICE_PATH_STATUS_HEADER_SIZE;
  // Size counts only the bytes after the header: a 30-byte path gives a total of 50 and a Size of
  // 30.
  record->Size = static_cast<UINT16>(total - DEVICE_PATH_STATUS_HEADER_SIZE);
  MemoryCopy(&record->Type, &EFI_STATUS_CODE_SPECIFIC_DATA_GUID, sizeof(EFI_GUID));
  // A null or unwalkable path has size 0; the report still goes out, with the header alone.
  if (pathSize != 0) {
    TheBootServices->CopyMem(reinterpret_cast<UINT8*>(record) + DEVICE_PATH_STATUS_HEADER_SIZE, devicePath,
                             static_cast<UINT16>(pathSize));
  }
  EFI_STATUS status = LibReportStatus(type, value, instance, callerId, record);
  TheBootServices->FreePool(record);
  return status;
}

UINTN LibDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL* devicePath) {
  if (devicePath == nullptr) return 0;
  const UINT8* start = reinterpret_cast<const UINT8*>(devicePath);
  const UINT8* node = start;
  for (;;) {
    const EFI_DEVICE_PATH_PROTOCOL* header = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(node);
    // The mask ignores the top bit of Type, so 0xFF ends the path just as 0x7F does.
    if ((header->Type & 0x7F) == END_DEVICE_PATH_TYPE && header->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      // The end node is counted too: a single 12-byte node before it gives 12 + 4 = 16.
      return static_cast<UINTN>(node - start) + sizeof(EFI_DEVICE_PATH_PROTOCOL);
    }
    UINT16 length = DevicePathNodeLength(header);
    // A length of 0 would keep the walk on this node forever, and 1 to 3 would land inside its
    // header.
    if (length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) return 0;
    node += length;
  }
}
