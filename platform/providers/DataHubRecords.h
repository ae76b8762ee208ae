// The platform's side of the data hub: building the status-code records its status-code producer
// logs (progress codes, debug text), and decoding hub records for reports and tests. Decoding
// reads only inside the record, as its own sizes describe it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocols/DataHub.h"

namespace fwp {

// ProducerName of every record the platform logs.
inline constexpr EFI_GUID kPlatformStatusCodeProducerGuid = {
    0x4876BCDF, 0xFB2B, 0x42C9, {0xAC, 0x19, 0xB1, 0xEE, 0xFE, 0xE9, 0x84, 0x2C}};
// Status code data of a driver-start progress code: the entry point's EFI_STATUS (UINT32), then
// the image's name as a NUL-terminated CHAR16 string.
inline constexpr EFI_GUID kDriverEntryDataGuid = {
    0xD352B25C, 0xEB44, 0x458C, {0x9F, 0x2A, 0xB6, 0x83, 0xE8, 0xA4, 0x27, 0x47}};
// Progress code value: software, DXE boot-service driver, initialization ended.
inline constexpr EFI_STATUS_CODE_VALUE kDriverInitEndProgress = 0x03050003;

// The data hub record class of a status code type: progress, error or debug.
UINT64 RecordClassOfStatusCode(EFI_STATUS_CODE_TYPE type);

// Raw data of a status-code record. `statusCodeData` is a whole EFI_STATUS_CODE_DATA (header,
// then its payload) or empty for none (the header is then all zero).
std::vector<uint8_t> StatusCodeRecordData(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                          const EFI_GUID& callerId, const std::vector<uint8_t>& statusCodeData);
// An EFI_STATUS_CODE_DATA of `dataType` with `payload` behind its 20-byte header.
std::vector<uint8_t> StatusCodeData(const EFI_GUID& dataType, const std::vector<uint8_t>& payload);
// Raw data of a debug-text record: a debug status code whose data is `text` with its terminator.
std::vector<uint8_t> DebugRecordData(const std::u16string& text);
// Raw data of a driver-start record: progress code kDriverInitEndProgress whose kDriverEntryDataGuid
// data is the entry point's status and the image's name.
std::vector<uint8_t> DriverStartRecordData(EFI_STATUS status, const std::u16string& image);

struct DecodedStatusCode {
  EFI_STATUS_CODE_TYPE type = 0;
  EFI_STATUS_CODE_VALUE value = 0;
  UINT32 instance = 0;
  EFI_GUID callerId{};
  bool hasData = false;  // the status code data header is present (HeaderSize not 0)
  EFI_GUID dataType{};
  std::optional<std::u16string> debugText;   // debug data: the text, cut at the record's end
  bool debugTextTerminated = false;          // the text had its terminator inside the record
  std::optional<std::string> driverImage;    // driver-start data: the image's name
  std::optional<EFI_STATUS> driverStatus;    // and its entry point's status
};

// A status-code record (DataRecordGuid STATUS_CODE_RECORD_GUID) decoded; nothing when the record
// is of another kind or too short for the status code fields.
std::optional<DecodedStatusCode> DecodeStatusCodeRecord(const EFI_DATA_RECORD_HEADER* record);

// Class bits as words: "debug|error", "progress", "0x10".
std::string RecordClassName(UINT64 recordClass);
// "2026-12-22 08:00:01.2345678"
std::string FormatLogTime(const EFI_TIME& time);

// Names for the GUIDs the data hub and its records use, for reports.
void RegisterDataHubGuidNames();

}  // namespace fwp
