/*
 * Prepares a context record in ACPI NVS memory and publishes its address, then lets a caller check
 * that the bytes outside the written fields are untouched. Install must succeed first; it and
 * UnwrittenBytesIntact walk the same kUnwritten table, so the bytes filled are the bytes checked.
 */
#include "platform/providers/acpi/S3ContextRecordProvider.h"

#include <cstring>
#include <vector>

#include "platform/core/Platform.h"

namespace fwp {
namespace {

// The bytes of the record S3Save never writes: its two reserved fields and the producer's bytes
// after the fields.
struct Span {
  size_t offset;
  size_t size;
};
constexpr Span kUnwritten[] = {
    {offsetof(AcpiS3ContextRecord, Reserved0), sizeof(AcpiS3ContextRecord::Reserved0)},
    {offsetof(AcpiS3ContextRecord, Reserved1), sizeof(AcpiS3ContextRecord::Reserved1)},
    {sizeof(AcpiS3ContextRecord), S3ContextRecordProvider::kRecordSize - sizeof(AcpiS3ContextRecord)},
};

}  // namespace

S3ContextRecordProvider::S3ContextRecordProvider(Platform& platform) : platform_(platform) {}

EFI_STATUS S3ContextRecordProvider::Install() {
  // On input this is the highest address allowed; it keeps the page below 4 GB so that the cast to
  // UINT32 loses nothing.
  EFI_PHYSICAL_ADDRESS page = 0xFFFFFFFF;
  EFI_STATUS status = platform_.Memory().AllocatePages(AllocateMaxAddress, EfiACPIMemoryNVS, 1, &page, "platform");
  if (EFI_ERROR(status)) return status;
  auto* bytes = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(page));
  std::memset(bytes, 0, kRecordSize);
  // Done after the zeroing, so that the fill replaces it in these spans.
  for (const Span& span : kUnwritten) std::memset(bytes + span.offset, kFill, span.size);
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
  // Without a record there is nothing to compare, so the answer is false.
  if (record_ == nullptr) return false;
  const uint8_t* b = Bytes();
  for (const Span& span : kUnwritten) {
    for (size_t i = span.offset; i < span.offset + span.size; ++i) {
      if (b[i] != kFill) return false;
    }
  }
  return true;
}

}  // namespace fwp
