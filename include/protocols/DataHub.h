// Framework data hub protocol: an append-only log of typed records, read in log order, with
// filter drivers signalled when a matching record is logged. Also the layout of the records that
// a status-code producer logs into the hub (a status code and its data, such as debug text).
#pragma once

#include "efi/Tables.h"
#include "protocols/StatusCode.h"

inline constexpr EFI_GUID EFI_DATA_HUB_PROTOCOL_GUID = {
    0xAE80D021, 0x618E, 0x11D4, {0xBC, 0xD7, 0x00, 0x80, 0xC7, 0x3C, 0x88, 0x81}};

// ---- data records ----
inline constexpr UINT16 EFI_DATA_RECORD_HEADER_VERSION = 0x0100;

// Record classes: bits of DataRecordClass.
inline constexpr UINT64 EFI_DATA_RECORD_CLASS_DEBUG = 0x0000000000000001ull;
inline constexpr UINT64 EFI_DATA_RECORD_CLASS_ERROR = 0x0000000000000002ull;
inline constexpr UINT64 EFI_DATA_RECORD_CLASS_DATA = 0x0000000000000004ull;
inline constexpr UINT64 EFI_DATA_RECORD_CLASS_PROGRESS_CODE = 0x0000000000000008ull;
// The four classes together: what a read without a filter sees, and a filter's default mask.
inline constexpr UINT64 EFI_DATA_RECORD_CLASS_ALL = 0x000000000000000Full;

// A record as the hub hands it out: this header, then the raw data at the header's address plus
// HeaderSize (consumers use HeaderSize, not a fixed 72).
struct EFI_DATA_RECORD_HEADER {
  UINT16 Version;
  UINT16 HeaderSize;
  UINT32 RecordSize;  // header and raw data
  EFI_GUID DataRecordGuid;  // the type of the raw data
  EFI_GUID ProducerName;    // who logged it
  UINT64 DataRecordClass;
  EFI_TIME LogTime;
  UINT64 LogMonotonicCount;
};
static_assert(sizeof(EFI_DATA_RECORD_HEADER) == 72);
static_assert(offsetof(EFI_DATA_RECORD_HEADER, Version) == 0);
static_assert(offsetof(EFI_DATA_RECORD_HEADER, HeaderSize) == 2);
static_assert(offsetof(EFI_DATA_RECORD_HEADER, RecordSize) == 4);
static_assert(offsetof(EFI_DATA_RECORD_HEADER, DataRecordGuid) == 8);
static_assert(offsetof(EFI_DATA_RECORD_HEADER, ProducerName) == 24);
static_assert(offsetof(EFI_DATA_RECORD_HEADER, DataRecordClass) == 40);
static_assert(offsetof(EFI_DATA_RECORD_HEADER, LogTime) == 48);
static_assert(offsetof(EFI_DATA_RECORD_HEADER, LogMonotonicCount) == 64);

// ---- the protocol ----
struct EFI_DATA_HUB_PROTOCOL;

// Appends a record of RawDataSize bytes copied from RawData (which may be anything when the
// size is 0). The GUIDs are copied into the header.
typedef EFI_STATUS(EFIAPI* EFI_DATA_HUB_LOG_DATA)(EFI_DATA_HUB_PROTOCOL* This, const EFI_GUID* DataRecordGuid,
                                                  const EFI_GUID* ProducerName, UINT64 DataRecordClass,
                                                  const VOID* RawData, UINT32 RawDataSize);
// *MonotonicCount in: the record to read (0 = the first, or for a filter the first it was not yet
// handed); out: the count of the next matching record, 0 when there is none. FilterDriver, when
// not null, names a registered filter event. *Record points into the hub's own record.
typedef EFI_STATUS(EFIAPI* EFI_DATA_HUB_GET_NEXT_RECORD)(EFI_DATA_HUB_PROTOCOL* This, UINT64* MonotonicCount,
                                                         EFI_EVENT* FilterDriver, EFI_DATA_RECORD_HEADER** Record);
// Signals FilterEvent for every record logged of a class in FilterClass (0 = all four) and, when
// FilterDataRecordGuid is given and not all zero, of that record GUID.
typedef EFI_STATUS(EFIAPI* EFI_DATA_HUB_REGISTER_FILTER_DRIVER)(EFI_DATA_HUB_PROTOCOL* This, EFI_EVENT FilterEvent,
                                                                EFI_TPL FilterTpl, UINT64 FilterClass,
                                                                const EFI_GUID* FilterDataRecordGuid);
typedef EFI_STATUS(EFIAPI* EFI_DATA_HUB_UNREGISTER_FILTER_DRIVER)(EFI_DATA_HUB_PROTOCOL* This,
                                                                  EFI_EVENT FilterEvent);

struct EFI_DATA_HUB_PROTOCOL {
  EFI_DATA_HUB_LOG_DATA LogData;
  EFI_DATA_HUB_GET_NEXT_RECORD GetNextRecord;
  EFI_DATA_HUB_REGISTER_FILTER_DRIVER RegisterFilterDriver;
  EFI_DATA_HUB_UNREGISTER_FILTER_DRIVER UnregisterFilterDriver;
};
static_assert(sizeof(EFI_DATA_HUB_PROTOCOL) == 16);
static_assert(offsetof(EFI_DATA_HUB_PROTOCOL, GetNextRecord) == 4);
static_assert(offsetof(EFI_DATA_HUB_PROTOCOL, RegisterFilterDriver) == 8);
static_assert(offsetof(EFI_DATA_HUB_PROTOCOL, UnregisterFilterDriver) == 12);

// ---- status-code records ----
// DataRecordGuid of a record that carries a status code.
inline constexpr EFI_GUID STATUS_CODE_RECORD_GUID = {
    0xD083E94C, 0x6560, 0x42E4, {0xB6, 0xD4, 0x2D, 0xF7, 0x5A, 0xDF, 0x6A, 0x2A}};
// Type of status code data that is a NUL-terminated CHAR16 debug text.
inline constexpr EFI_GUID EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID = {
    0x9A4E9246, 0xD553, 0x11D5, {0x87, 0xE2, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

// The raw data of a status-code record; for debug data the CHAR16 text follows at byte 48.
struct DATA_HUB_STATUS_CODE_DATA_RECORD {
  EFI_STATUS_CODE_TYPE CodeType;
  EFI_STATUS_CODE_VALUE Value;
  UINT32 Instance;
  EFI_GUID CallerId;
  EFI_STATUS_CODE_DATA Data;
};
static_assert(sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD) == 48);
static_assert(offsetof(DATA_HUB_STATUS_CODE_DATA_RECORD, Value) == 4);
static_assert(offsetof(DATA_HUB_STATUS_CODE_DATA_RECORD, Instance) == 8);
static_assert(offsetof(DATA_HUB_STATUS_CODE_DATA_RECORD, CallerId) == 12);
static_assert(offsetof(DATA_HUB_STATUS_CODE_DATA_RECORD, Data) == 28);
static_assert(offsetof(DATA_HUB_STATUS_CODE_DATA_RECORD, Data) + offsetof(EFI_STATUS_CODE_DATA, Type) == 32);
// Where the debug text starts in the raw data, whatever the status code data's HeaderSize says.
inline constexpr UINT32 DATA_HUB_STATUS_CODE_DEBUG_TEXT_OFFSET = sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD);
