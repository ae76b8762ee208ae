// The CRT controller, through the adapter's index and data registers with PCI I/O port writes.
#include "CrtcRegisters.h"
#include "VgaTextConsole.h"

// Selects the register, then writes its value. The port statuses are not examined: a console
// whose cursor cannot be placed still shows its text.
void WriteCrtc(VgaConsoleContext* context, UINT8 index, UINT8 value) {
  const VGA_TEXT_ACCESS_PROTOCOL* access = context->TextAccess;
  context->Pci->Io.Write(context->Pci, EfiPciIoWidthUint8, access->CrtcIndexPortBar, access->CrtcIndexPortOffset, 1,
                         &index);
  context->Pci->Io.Write(context->Pci, EfiPciIoWidthUint8, access->CrtcDataPortBar, access->CrtcDataPortOffset, 1,
                         &value);
}

// The cursor location is the cell's index in the buffer, high byte first.
void PlaceHardwareCursor(VgaConsoleContext* context, UINTN column, UINTN row, UINTN columns) {
  const UINTN position = row * columns + column;
  WriteCrtc(context, CRTC_CURSOR_LOCATION_HIGH, static_cast<UINT8>(position >> 8));
  WriteCrtc(context, CRTC_CURSOR_LOCATION_LOW, static_cast<UINT8>(position & 0xFF));
}
