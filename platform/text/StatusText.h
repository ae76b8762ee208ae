// The name of an EFI status (EFI_NOT_FOUND, ...), or its value in hex when it has no name.
#pragma once

#include <cstdio>
#include <string>

#include "efi/Efi.h"

namespace fwp {

// The table is indexed by the status without its error bit, so the order of the names is fixed:
// error 14 gives "EFI_NOT_FOUND".
inline std::string StatusText(EFI_STATUS status) {
  static const char* const kErrors[] = {
      "EFI_SUCCESS",          "EFI_LOAD_ERROR",       "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED",
      "EFI_BAD_BUFFER_SIZE",  "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY",         "EFI_DEVICE_ERROR",
      "EFI_WRITE_PROTECTED",  "EFI_OUT_OF_RESOURCES", "EFI_VOLUME_CORRUPTED",  "EFI_VOLUME_FULL",
      "EFI_NO_MEDIA",         "EFI_MEDIA_CHANGED",    "EFI_NOT_FOUND",         "EFI_ACCESS_DENIED",
      "EFI_NO_RESPONSE",      "EFI_NO_MAPPING",       "EFI_TIMEOUT",           "EFI_NOT_STARTED",
      "EFI_ALREADY_STARTED",  "EFI_ABORTED",          "EFI_ICMP_ERROR",        "EFI_TFTP_ERROR",
      "EFI_PROTOCOL_ERROR",   "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR"};
  if (status == 0) return kErrors[0];
  // 28 is the number of names and must grow with the table. Warnings lack the error bit and larger
  // codes fall outside, so both go to hex: 0xC0000001 keeps 0x40000001 after masking and prints as
  // "0xC0000001".
  if ((status & EFI_ERROR_BIT) != 0 && (status & ~EFI_ERROR_BIT) < 28) return kErrors[status & ~EFI_ERROR_BIT];
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(status));
  return buffer;
}

}  // namespace fwp
