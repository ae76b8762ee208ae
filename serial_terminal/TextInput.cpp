// Text input of a serial terminal: keys are collected only when a client asks (ReadKeyStroke, or
// a wait on or check of WaitForKey). Each poll drains the serial device into ByteQueue, turns
// bytes into characters and characters into keys.
#include "TerminalContext.h"

namespace {

// One byte from the device. EFI_NOT_READY when none came within the receive timeout or the byte
// was NUL (no data); EFI_DEVICE_ERROR when the read failed otherwise.
EFI_STATUS ReadSerialByte(EFI_SERIAL_IO_PROTOCOL* serial, UINT8* byte) {
  *byte = 0;
  UINTN length = 1;
  EFI_STATUS status = serial->Read(serial, &length, byte);
  if (EFI_ERROR(status)) return status == EFI_TIMEOUT ? EFI_NOT_READY : EFI_DEVICE_ERROR;
  return *byte == 0 ? EFI_NOT_READY : EFI_SUCCESS;
}

EFI_STATUS TerminalPoll(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* textIn) {
  TerminalContext* context = TerminalFromTextIn(textIn);
  EFI_SERIAL_IO_PROTOCOL* serial = context->Serial;
  if (serial == nullptr) return EFI_DEVICE_ERROR;
  if (serial->Mode->Timeout != context->AppliedReadTimeout) ProgramReadTimeout(context);
  UINT32 control = 0;
  serial->GetControl(serial, &control);
  if ((control & EFI_SERIAL_INPUT_BUFFER_EMPTY) == 0) {
    EFI_STATUS status;
    UINT8 byte = 0;
    while (!EFI_ERROR(status = ReadSerialByte(serial, &byte))) context->ByteQueue.Put(byte);
    if (status == EFI_DEVICE_ERROR) {
      LibReportStatusWithPath(EFI_ERROR_CODE | EFI_ERROR_MINOR, EFI_PERIPHERAL_REMOTE_CONSOLE | EFI_P_EC_INPUT_ERROR, 0,
                              &SERIAL_TERMINAL_CALLER_ID_GUID, context->ChildPath);
    }
  }
  if (context->TerminalKind == TerminalVtUtf8) {
    Utf8BytesToChars(context);
  } else {
    BytesToChars(context);
  }
  DecodeEscapes(context);
  return context->KeyQueue.IsEmpty() ? EFI_NOT_READY : EFI_SUCCESS;
}

}  // namespace

EFI_STATUS EFIAPI TerminalInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, BOOLEAN ExtendedVerification) {
  TerminalContext* context = TerminalFromTextIn(This);
  LibReportStatusWithPath(EFI_PROGRESS_CODE, EFI_PERIPHERAL_REMOTE_CONSOLE | EFI_P_PC_RESET, 0,
                          &SERIAL_TERMINAL_CALLER_ID_GUID, context->ChildPath);
  EFI_STATUS status = context->Serial->Reset(context->Serial);
  // The escape decoder's state stays as it is.
  context->ByteQueue.Empty();
  context->CharQueue.Empty();
  context->KeyQueue.Empty();
  if (EFI_ERROR(status)) {
    LibReportStatusWithPath(EFI_ERROR_CODE | EFI_ERROR_MINOR, EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_CONTROLLER_ERROR, 0,
                            &SERIAL_TERMINAL_CALLER_ID_GUID, context->ChildPath);
  }
  return status;
}

EFI_STATUS EFIAPI TerminalReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* This, EFI_INPUT_KEY* Key) {
  Key->ScanCode = 0;
  Key->UnicodeChar = 0;
  if (EFI_ERROR(TerminalPoll(This))) return EFI_NOT_READY;
  TerminalFromTextIn(This)->KeyQueue.Take(Key);
  return EFI_SUCCESS;
}

VOID EFIAPI TerminalWaitForKeyNotify(EFI_EVENT Event, VOID* Context) {
  if (!EFI_ERROR(TerminalPoll(static_cast<EFI_SIMPLE_TEXT_INPUT_PROTOCOL*>(Context)))) {
    TheBootServices->SignalEvent(Event);
  }
}
