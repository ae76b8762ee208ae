// The filter notification: reads every record the hub has not yet handed to this filter and
// prints the debug text of status-code records, in magenta, on StdErr.
#include "DebugRecordEcho.h"

namespace {

constexpr UINTN kTextBlack = 0x00;
constexpr UINTN kTextMagenta = 0x05;
constexpr UINTN TextAttribute(UINTN foreground, UINTN background) { return foreground | (background << 4); }
constexpr UINTN kDebugTextAttribute = TextAttribute(kTextMagenta, kTextBlack);
static_assert(kDebugTextAttribute == 0x05);

// Characters printed per call when a text has no terminator inside its record.
constexpr UINTN kChunkCharacters = 64;

// Writes `count` characters that are not NUL-terminated, in pieces through a terminated copy.
void OutputCharacters(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console, const CHAR16* text, UINTN count) {
  CHAR16 chunk[kChunkCharacters + 1];
  while (count != 0) {
    UINTN n = count < kChunkCharacters ? count : kChunkCharacters;
    MemoryCopy(chunk, text, n * sizeof(CHAR16));
    chunk[n] = 0;
    console->OutputString(console, chunk);
    text += n;
    count -= n;
  }
}

// Prints the debug text of one record, when it is a status-code record carrying debug data.
// Everything read lies inside the record as its own sizes describe it: the status-code fields
// must fit, and the text ends at its terminator or, failing one, at the end of the record.
void EchoRecord(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console, const EFI_DATA_RECORD_HEADER* record) {
  if (!GuidEqual(&record->DataRecordGuid, &STATUS_CODE_RECORD_GUID)) return;
  if (record->HeaderSize > record->RecordSize) return;
  UINT32 rawSize = record->RecordSize - record->HeaderSize;
  if (rawSize < DATA_HUB_STATUS_CODE_DEBUG_TEXT_OFFSET) return;

  const UINT8* data = reinterpret_cast<const UINT8*>(record) + record->HeaderSize;
  DATA_HUB_STATUS_CODE_DATA_RECORD statusCode;
  MemoryCopy(&statusCode, data, sizeof(statusCode));
  if (statusCode.Data.HeaderSize == 0) return;
  if (!GuidEqual(&statusCode.Data.Type, &EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID)) return;

  // The text sits at a fixed place, whatever the status code data's HeaderSize says.
  auto* text = reinterpret_cast<CHAR16*>(const_cast<UINT8*>(data) + DATA_HUB_STATUS_CODE_DEBUG_TEXT_OFFSET);
  UINTN room = (rawSize - DATA_HUB_STATUS_CODE_DEBUG_TEXT_OFFSET) / sizeof(CHAR16);
  if (room == 0) return;
  UINTN length = 0;
  while (length < room && text[length] != 0) ++length;

  INT32 saved = console->Mode->Attribute;
  console->SetAttribute(console, kDebugTextAttribute);
  if (length < room) {
    console->OutputString(console, text);
  } else {
    OutputCharacters(console, text, length);
  }
  console->SetAttribute(console, static_cast<UINTN>(saved));
}

}  // namespace

// Runs at TPL_CALLBACK whenever the hub has signalled EchoEvent; several signals before it runs
// give one run, which reads everything new. Without an error console nothing is read, so the
// records come at a later notification.
VOID EFIAPI EchoDebugRecords(EFI_EVENT Event, VOID* Context) {
  if (TheSystemTable == nullptr || TheSystemTable->StdErr == nullptr) return;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console = TheSystemTable->StdErr;
  auto* hub = static_cast<EFI_DATA_HUB_PROTOCOL*>(Context);
  UINT64 count = 0;
  EFI_STATUS status;
  do {
    EFI_DATA_RECORD_HEADER* record = nullptr;
    status = hub->GetNextRecord(hub, &count, &EchoEvent, &record);
    if (!EFI_ERROR(status)) EchoRecord(console, record);
  } while (count != 0 && !EFI_ERROR(status));
}
