// DebugRecordEcho on the target: with the platform's error console wrapped by a recorder that
// passes everything on (so the text also appears on this platform's console), the debug text of
// status-code records is printed once each, in magenta with the attribute put back, records of
// other classes print nothing, and a text without a terminator stops at the end of its record.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/DataHub.h"
#include "protocols/SimpleTextOut.h"

namespace {

constexpr EFI_GUID kCheckProducerGuid = {0x3F8E21A7, 0x5B60, 0x4C19, {0x8D, 0x42, 0x17, 0xE9, 0x0A, 0x6B, 0x35, 0xC2}};

constexpr UINTN kMaxText = 256;
constexpr UINTN kMaxAttributes = 16;

// The error console seen by the echo: records what it is given, then hands it to the real one.
struct RecordingConsole {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Protocol;  // first: This is the record
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* Real;
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode;
  CHAR16 Text[kMaxText + 1];
  UINTN TextLength;
  UINTN Attributes[kMaxAttributes];
  UINTN AttributeCount;
};
RecordingConsole TheConsole;

RecordingConsole* From(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) { return reinterpret_cast<RecordingConsole*>(This); }

EFI_STATUS EFIAPI RecReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN extended) {
  return From(This)->Real->Reset(From(This)->Real, extended);
}
EFI_STATUS EFIAPI RecOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s) {
  RecordingConsole* c = From(This);
  for (UINTN i = 0; s[i] != 0 && c->TextLength < kMaxText; ++i) c->Text[c->TextLength++] = s[i];
  c->Text[c->TextLength] = 0;
  return c->Real->OutputString(c->Real, s);
}
EFI_STATUS EFIAPI RecTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* s) {
  return From(This)->Real->TestString(From(This)->Real, s);
}
EFI_STATUS EFIAPI RecQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode, UINTN* columns, UINTN* rows) {
  return From(This)->Real->QueryMode(From(This)->Real, mode, columns, rows);
}
EFI_STATUS EFIAPI RecSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN mode) {
  return From(This)->Real->SetMode(From(This)->Real, mode);
}
EFI_STATUS EFIAPI RecSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN attribute) {
  RecordingConsole* c = From(This);
  if (c->AttributeCount < kMaxAttributes) c->Attributes[c->AttributeCount] = attribute;
  ++c->AttributeCount;
  c->Mode.Attribute = static_cast<INT32>(attribute);
  return c->Real->SetAttribute(c->Real, attribute);
}
EFI_STATUS EFIAPI RecClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This) {
  return From(This)->Real->ClearScreen(From(This)->Real);
}
EFI_STATUS EFIAPI RecSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN column, UINTN row) {
  return From(This)->Real->SetCursorPosition(From(This)->Real, column, row);
}
EFI_STATUS EFIAPI RecEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN visible) {
  return From(This)->Real->EnableCursor(From(This)->Real, visible);
}

void ResetRecording() {
  TheConsole.TextLength = 0;
  TheConsole.Text[0] = 0;
  TheConsole.AttributeCount = 0;
}

// Puts `console` in the system table's StdErr and keeps the table's checksum right.
void SetStdErr(target::CheckContext& context, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console) {
  EFI_SYSTEM_TABLE* st = context.SystemTable();
  st->StdErr = console;
  st->Hdr.CRC32 = 0;
  UINT32 crc = 0;
  context.BootServices()->CalculateCrc32(st, st->Hdr.HeaderSize, &crc);
  st->Hdr.CRC32 = crc;
}

bool SameText(const CHAR16* a, const CHAR16* b) {
  UINTN i = 0;
  for (; a[i] != 0 && b[i] != 0; ++i) {
    if (a[i] != b[i]) return false;
  }
  return a[i] == b[i];
}

// Raw data of a debug status-code record: type, value, instance, caller, the status code data
// header (HeaderSize 20, Size, the debug data type), then `chars` characters and, when asked,
// their terminator.
UINTN BuildDebugData(UINT8* out, const CHAR16* text, UINTN chars, bool terminated) {
  DATA_HUB_STATUS_CODE_DATA_RECORD fixed{};
  fixed.CodeType = EFI_DEBUG_CODE;
  fixed.CallerId = kCheckProducerGuid;
  fixed.Data.HeaderSize = sizeof(EFI_STATUS_CODE_DATA);
  fixed.Data.Size = static_cast<UINT16>((chars + (terminated ? 1 : 0)) * sizeof(CHAR16));
  fixed.Data.Type = EFI_STATUS_CODE_DATA_TYPE_DEBUG_GUID;
  MemoryCopy(out, &fixed, sizeof fixed);
  MemoryCopy(out + sizeof fixed, text, chars * sizeof(CHAR16));
  UINTN size = sizeof fixed + chars * sizeof(CHAR16);
  if (terminated) {
    out[size] = 0;
    out[size + 1] = 0;
    size += 2;
  }
  return size;
}

EFI_STATUS LogText(EFI_DATA_HUB_PROTOCOL* hub, UINT64 recordClass, const CHAR16* text, bool terminated = true) {
  UINT8 raw[sizeof(DATA_HUB_STATUS_CODE_DATA_RECORD) + 2 * (kMaxText + 1)];
  UINTN chars = WideStrLength(text);
  UINTN size = BuildDebugData(raw, text, chars, terminated);
  return hub->LogData(hub, &STATUS_CODE_RECORD_GUID, &kCheckProducerGuid, recordClass, raw, static_cast<UINT32>(size));
}

void RunDebugRecordEchoCheck(target::CheckContext& context) {
  if (!context.ExpectStatus(context.StartDriver("DataHubService"), EFI_SUCCESS, "hub-start")) return;
  EFI_DATA_HUB_PROTOCOL* hub = nullptr;
  EFI_STATUS status = context.BootServices()->LocateProtocol(&EFI_DATA_HUB_PROTOCOL_GUID, nullptr,
                                                             reinterpret_cast<VOID**>(&hub));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "hub-protocol")) return;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* real = context.SystemTable()->StdErr;
  if (!context.Expect(real != nullptr && real->Mode != nullptr, "stderr", "the platform has no error console")) return;

  TheConsole.Protocol = {RecReset,     RecOutputString, RecTestString,        RecQueryMode,    RecSetMode,
                         RecSetAttribute, RecClearScreen, RecSetCursorPosition, RecEnableCursor, &TheConsole.Mode};
  TheConsole.Real = real;
  TheConsole.Mode = *real->Mode;
  const UINTN before = static_cast<UINTN>(TheConsole.Mode.Attribute);
  ResetRecording();
  SetStdErr(context, &TheConsole.Protocol);

  // Logged before the echo starts: printed at its first notification.
  LogText(hub, EFI_DATA_RECORD_CLASS_DEBUG, u"DebugRecordEcho: logged before it started\r\n");
  status = context.StartDriver("DebugRecordEcho");
  if (context.ExpectStatus(status, EFI_SUCCESS, "start")) {
    target::Settle();
    context.Expect(SameText(TheConsole.Text, u"DebugRecordEcho: logged before it started\r\n"), "earlier-record",
                   "printed \"%ls\"", TheConsole.Text);
    context.Expect(TheConsole.AttributeCount == 2 && TheConsole.Attributes[0] == 0x05 &&
                       TheConsole.Attributes[1] == before,
                   "magenta-then-restored", "%u attribute changes, first %x", TheConsole.AttributeCount,
                   TheConsole.Attributes[0]);

    ResetRecording();
    LogText(hub, EFI_DATA_RECORD_CLASS_PROGRESS_CODE, u"progress\r\n");
    LogText(hub, EFI_DATA_RECORD_CLASS_DATA, u"data\r\n");
    LogText(hub, EFI_DATA_RECORD_CLASS_ERROR, u"DebugRecordEcho: an error-class record\r\n");
    target::Settle();
    context.Expect(SameText(TheConsole.Text, u"DebugRecordEcho: an error-class record\r\n"), "only-debug-and-error",
                   "printed \"%ls\"", TheConsole.Text);

    ResetRecording();
    LogText(hub, EFI_DATA_RECORD_CLASS_DEBUG, u"DebugRecordEcho: no terminator", false);
    target::Settle();
    // That text left the real console mid-line; end the line before the result is printed.
    real->OutputString(real, const_cast<CHAR16*>(u"\r\n"));
    context.Expect(SameText(TheConsole.Text, u"DebugRecordEcho: no terminator"), "text-ends-with-record",
                   "printed \"%ls\"", TheConsole.Text);
  }
  SetStdErr(context, real);
}

constinit const target::TargetCheck kDebugRecordEchoCheck = {
    .Driver = "DebugRecordEcho",
    .Order = target::kOrderConsumer,
    .Run = RunDebugRecordEchoCheck,
};
FW_TARGET_CHECK(kDebugRecordEchoCheck);

}  // namespace
