#include "platform/providers/acpi/S3ContextRecordProvider.h"

#include <cstring>
#include <vector>

#include "platform/core/Platform.h"

namespace fwp {

S3ContextRecordProvider::S3ContextRecordProvider(Platform& platform) : platform_(platform) {}

EFI_STATUS S3ContextRecordProvider::Install() {
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  EFI_STATUS status = platform_.Memory().AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page, "platform");
  if (EFI_ERROR(status)) return status;
  auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(page));
  std::memset(bytes, 0, kRecordSize);
  std::memset(bytes + offsetof(AcpiS3ContextRecord, Reserved0), kFill, sizeof(UINT32));
  std::memset(bytes + offsetof(AcpiS3ContextRecord, Reserved1), kFill, sizeof(UINT64));
  std::memset(bytes + sizeof(AcpiS3ContextRecord), kFill, kRecordSize - sizeof(AcpiS3ContextRecord));
  record_ = reinterpret_cast<AcpiS3ContextRecord*>(bytes);
  UINT32 address = static_cast<UINT32>(page);
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&address);
  SetVariableData(std::vector<uint8_t>(a, a + sizeof address));
  return EFI_SUCCESS;
}

void S3ContextRecordProvider::SetVariableData(const std::vector<uint8_t>& data) {
  platform_.Variables().Put(ACPI_GLOBAL_VARIABLE_NAME, ACPI_GLOBAL_VARIABLE_GUID, kAttributes, data);
}

bool S3ContextRecordProvider::UnwrittenBytesIntact() const {
  if (record_ == nullptr) return false;
  const uint8_t* b = Bytes();
  auto filled = [&](size_t from, size_t count) {
    for (size_t i = from; i < from + count; ++i) {
      if (b[i] != kFill) return false;
    }
    return true;
  };
  return filled(offsetof(AcpiS3ContextRecord, Reserved0), sizeof(UINT32)) &&
         filled(offsetof(AcpiS3ContextRecord, Reserved1), sizeof(UINT64)) &&
         filled(sizeof(AcpiS3ContextRecord), kRecordSize - sizeof(AcpiS3ContextRecord));
}

}  // namespace fwp
