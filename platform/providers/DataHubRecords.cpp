/*
 * Builds the raw bytes of status-code records and takes such records apart again. The builders
 * nest: text or a driver's status becomes a payload, StatusCodeData puts a data header in front of
 * it, and StatusCodeRecordData puts the code, value, instance and caller in front of that.
 * DecodeStatusCodeRecord reads the same layout back out of a hub record, after skipping the
 * record's own header. The two directions share no state, only that layout, so a change to one
 * needs the matching change in the other. The remaining functions turn record classes, times and
 * GUIDs into text for reports.
 */
#include "platform/providers/DataHubRecords.h"

#include <cstdio>
#include <cstring>

#include "platform/core/GuidNames.h"
#include "platform/core/Variables.h"

namespace fwp {
namespace {

void Append(std::vector<uint8_t>& out, const void* bytes, size_t size) {
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  out.insert(out.end(), b, b + size);
}

// Writes each character low byte first and ends with a two-byte zero, which is what TextIn stops
// at: "Hi" becomes 48 00 69 00 00 00.
void AppendText(std::vector<uint8_t>& out, const std::u16string& text) {
  for (char16_t ch : text) {
    out.push_back(static_cast<uint8_t>(ch));
    out.push_back(static_cast<uint8_t>(ch >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

// CHAR16 text from `size` bytes at `bytes`, up to its terminator or the end.
std::u16string TextIn(const uint8_t* bytes, size_t size, bool* terminated) {
  std::u16string text;
  *terminated = false;
  // Testing i + 1 keeps both bytes of a character inside the buffer; an odd last byte is dropped,
  // so 5 bytes give at most two characters.
  for (size_t i = 0; i + 1 < size; i += 2) {
    char16_t ch = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (ch == 0) {
      *terminated = true;
      break;
    }
    text += ch;
  }
  return text;
}

}  // namespace

UINT64 RecordClassOfStatusCode(EFI_STATUS_CODE_TYPE type) {
  // Only the low byte names the kind of code. An error's severity sits in the high bits and is
  // masked off, so 0x80000002 still gives the error class.
  switch (type & 0xFF) {
    case EFI_PROGRESS_CODE:
      return EFI_DATA_RECORD_CLASS_PROGRESS_CODE;
    case EFI_ERROR_CODE:
      return EFI_DATA_RECORD_CLASS_ERROR;
    case EFI_DEBUG_CODE:
      return EFI_DATA_RECORD_CLASS_DEBUG;
    default:
      return EFI_DATA_RECORD_CLASS_DATA;
  }
}

std::vector<uint8_t> StatusCodeRecordData(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                          const EFI_GUID& callerId, const std::vector<uint8_t>& statusCodeData) {
  DATA_HUB_STATUS_CODE_DATA_RECORD fixed{};
  fixed.CodeType = type;
  fixed.Value = value;
  fixed.Instance = instance;
  fixed.CallerId = callerId;
  std::vector<uint8_t> out;
  // The copy stops where Data begins, because the status code data appended next brings its own
  // header.
  Append(out, &fixed, offsetof(DATA_HUB_STATUS_CODE_DATA_RECORD, Data));
  // Without data a zeroed header still goes out: the decoder rejects a record shorter than the
  // whole fixed structure, and takes HeaderSize 0 to mean no data.
  if (statusCodeData.empty()) {
    EFI_STATUS_CODE_DATA none{};
    Append(out, &none, sizeof none);
  } else {
    out.insert(out.end(), statusCodeData.begin(), statusCodeData.end());
  }
  return out;
}

std::vector<uint8_t> StatusCodeData(const EFI_GUID& dataType, const std::vector<uint8_t>& payload) {
  EFI_STATUS_CODE_DATA header{};
  header.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  // Size counts the payload alone, not the header. It is a UINT16, so a payload has to fit in
  // 65535 bytes.
  header.Size = static_cast<UINT16>(payload.size());
  header.Type = dataType;
  std::vector<uint8_t> out;
  Append(out, &header, sizeof header);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> DebugRecordData(const std::u16string& text) {
  std::vector<uint8_t> payload;
  AppendText(payload, text);
  return StatusCodeRecordData(EFI_DEBUG_CODE, 0, 0, kPlatformStatusCodeProducerGuid,
                              StatusCodeData(EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, payload));
}

std::vector<uint8_t> DriverStartRecordData(EFI_STATUS status, const std::u16string& image) {
  std::vector<uint8_t> payload;
  // The status is stored as exactly 4 bytes because the decoder expects the image's name to start
  // at payload offset 4.
  UINT32 entryStatus = static_cast<UINT32>(status);
  Append(payload, &entryStatus, sizeof entryStatus);
  AppendText(payload, image);
  return StatusCodeRecordData(EFI_PROGRESS_CODE, kDriverInitEndProgress, 0, kPlatformStatusCodeProducerGuid,
                              StatusCodeData(kDriverEntryDataGuid, payload));
}

std::optional<DecodedStatusCode> DecodeStatusCodeRecord(const EFI_DATA_RECORD_HEADER* record) {
  if (std::memcmp(&record->DataRecordGuid, &STATUS_CODE_RECORD_GUID, sizeof(EFI_GUID)) != 0) return std::nullopt;
  // This must come before the subtraction below, which is unsigned and would wrap to a huge size.
  if (record->HeaderSize > record->RecordSize) return std::nullopt;
  size_t rawSize = record->RecordSize - record->HeaderSize;
  const uint8_t* raw = reinterpret_cast<const uint8_t*>(record) + record->HeaderSize;
  if (rawSize < sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD)) return std::nullopt;
  DATA_HUB_STATUS_CODE_DATA_RECORD fixed;
  // Copied out instead of read in place, since HeaderSize decides where the raw data starts and
  // need not leave it aligned.
  std::memcpy(&fixed, raw, sizeof fixed);

  DecodedStatusCode d;
  d.type = fixed.CodeType;
  d.value = fixed.Value;
  d.instance = fixed.Instance;
  d.callerId = fixed.CallerId;
  d.hasData = fixed.Data.HeaderSize != 0;
  d.dataType = fixed.Data.Type;
  if (!d.hasData) return d;
  const uint8_t* payload = raw + DATA_HUB_STATUS_CODE_DEBUG_TEXT_OFFSET;
  // The length follows from the record's size, not from the data header's Size field, which has no
  // say in how far the text is read.
  size_t payloadSize = rawSize - DATA_HUB_STATUS_CODE_DEBUG_TEXT_OFFSET;
  if (std::memcmp(&d.dataType, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, sizeof(EFI_GUID)) == 0) {
    d.debugText = TextIn(payload, payloadSize, &d.debugTextTerminated);
  } else if (std::memcmp(&d.dataType, &kDriverEntryDataGuid, sizeof(EFI_GUID)) == 0 && payloadSize >= 4) {
    // A payload under 4 bytes never gets here, so driverStatus and driverImage are either both set
    // or both empty.
    UINT32 status;
    std::memcpy(&status, payload, 4);
    bool terminated;
    d.driverStatus = status;
    d.driverImage = Utf16ToUtf8(TextIn(payload + 4, payloadSize - 4, &terminated));
  }
  return d;
}

std::string RecordClassName(UINT64 recordClass) {
  static const char* const names[] = {"debug", "error", "data", "progress"};
  std::string out;
  for (int bit = 0; bit < 4; ++bit) {
    if ((recordClass & (UINT64{1} << bit)) == 0) continue;
    if (!out.empty()) out += '|';
    out += names[bit];
  }
  // Bits without a name are shown together in hex, and a class of zero gives "0x0" so the result
  // is never empty. For example 0x13 becomes "debug|error|0x10".
  UINT64 rest = recordClass & ~EFI_DATA_RECORD_CLASS_ALL;
  if (rest != 0 || out.empty()) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(rest));
    if (!out.empty()) out += '|';
    out += buf;
  }
  return out;
}

std::string FormatLogTime(const EFI_TIME& t) {
  char buf[40];
  // Dividing by 100 leaves the seven digits printed: 234567800 ns becomes .2345678.
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%07u", t.Year, t.Month, t.Day, t.Hour, t.Minute,
                t.Second, t.Nanosecond / 100);
  return buf;
}

void RegisterDataHubGuidNames() {
  RegisterGuidName(EFI_DATA_HUB_PROTOCOL_GUID, "EFI_DATA_HUB_PROTOCOL");
  RegisterGuidName(STATUS_CODE_RECORD_GUID, "STATUS_CODE_RECORD");
  RegisterGuidName(EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID, "EFI_STATUS_CODE_DATA_TYPE_DEBUG");
  RegisterGuidName(kPlatformStatusCodeProducerGuid, "PLATFORM_STATUS_CODE_PRODUCER");
  RegisterGuidName(kDriverEntryDataGuid, "PLATFORM_DRIVER_ENTRY_DATA");
}

}  // namespace fwp
