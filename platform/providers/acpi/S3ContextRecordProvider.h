// What the earlier boot phase leaves for the S3 resume context: a record in ACPI NVS memory and
// the "AcpiGlobalVariable" variable holding its 32-bit address. The record is longer than the
// fields S3Save writes; its other bytes carry a fill pattern so that anything written outside
// those fields shows.
#pragma once

#include <cstdint>
#include <vector>

#include "acpi/AcpiS3Context.h"
#include "efi/Efi.h"

namespace fwp {

class Platform;

class S3ContextRecordProvider {
 public:
  static constexpr size_t kRecordSize = 64;  // the producer's record; S3Save owns bytes 0-55 of it
  static constexpr uint8_t kFill = 0x5A;     // bytes S3Save never writes
  static constexpr UINT32 kAttributes =
      EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

  explicit S3ContextRecordProvider(Platform& platform);
  // Allocates the record (zeroed fields, filled reserved bytes) and sets the variable.
  EFI_STATUS Install();
  // Sets only the variable, with any data (for tests of a malformed variable).
  void SetVariableData(const std::vector<uint8_t>& data);

  AcpiS3ContextRecord* Record() const { return record_; }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(record_); }
  // True when the bytes S3Save must not write still hold the fill.
  bool UnwrittenBytesIntact() const;

 private:
  Platform& platform_;
  AcpiS3ContextRecord* record_ = nullptr;
};

}  // namespace fwp
