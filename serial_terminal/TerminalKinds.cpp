// The four terminal kinds: the vendor GUID that names each in a device path, and its controller
// name. The receive timeout the driver programs for every kind.
#include "TerminalContext.h"

namespace {

struct KindEntry {
  const EFI_GUID* Guid;
  const CHAR16* Name;
};

constexpr KindEntry kKinds[TERMINAL_KIND_COUNT] = {
    {&EFI_PC_ANSI_GUID, u"PC-ANSI Serial Console"},
    {&EFI_VT_100_GUID, u"VT-100 Serial Console"},
    {&EFI_VT_100_PLUS_GUID, u"VT-100+ Serial Console"},
    {&EFI_VT_UTF8_GUID, u"VT-UTF8 Serial Console"},
};

}  // namespace

const EFI_GUID* TerminalKindGuid(UINT8 kind) { return kind < TERMINAL_KIND_COUNT ? kKinds[kind].Guid : nullptr; }

const CHAR16* TerminalKindName(UINT8 kind) { return kind < TERMINAL_KIND_COUNT ? kKinds[kind].Name : nullptr; }

// Two character times at the device's settings, in microseconds: start bit, data bits and stop
// bits, twice, at the baud rate taken as 32 bits. A rate whose low 32 bits are 0 gives 0.
void ProgramReadTimeout(TerminalContext* context) {
  EFI_SERIAL_IO_PROTOCOL* serial = context->Serial;
  const SERIAL_IO_MODE* mode = serial->Mode;
  UINT32 baudRate = static_cast<UINT32>(mode->BaudRate);
  UINT32 timeout = 0;
  if (baudRate != 0) timeout = (1 + mode->DataBits + mode->StopBits) * 2000000u / baudRate;
  EFI_STATUS status = serial->SetAttributes(serial, mode->BaudRate, mode->ReceiveFifoDepth, timeout,
                                            static_cast<EFI_PARITY_TYPE>(mode->Parity),
                                            static_cast<UINT8>(mode->DataBits),
                                            static_cast<EFI_STOP_BITS_TYPE>(mode->StopBits));
  context->AppliedReadTimeout = EFI_ERROR(status) ? 0 : timeout;
}
