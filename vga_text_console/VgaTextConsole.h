// VgaTextConsole: EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL on a VGA-class display adapter's controller
// handle. Cells go into the adapter's text buffer through PCI I/O memory writes; the hardware
// cursor is programmed through the CRT controller with PCI I/O port writes. The adapter's
// locations and its mode switch come from VGA_TEXT_ACCESS_PROTOCOL on the same handle.
#pragma once

#include "lib/DriverModelLib.h"
#include "lib/DriverSupportLib.h"
#include "protocols/PciIo.h"
#include "protocols/SimpleTextOut.h"
#include "protocols/VgaTextAccess.h"

// Status code values: local console subclass of the peripheral class.
inline constexpr EFI_STATUS_CODE_VALUE VGA_PROGRESS_RESET = EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_PC_RESET;
inline constexpr EFI_STATUS_CODE_VALUE VGA_PROGRESS_STOP = EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_PC_DISABLE;
inline constexpr EFI_STATUS_CODE_VALUE VGA_PROGRESS_START = EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_PC_ENABLE;
inline constexpr EFI_STATUS_CODE_VALUE VGA_ERROR_START = EFI_PERIPHERAL_LOCAL_CONSOLE | EFI_P_EC_CONTROLLER_ERROR;
inline constexpr EFI_STATUS_CODE_TYPE VGA_ERROR_TYPE = EFI_ERROR_CODE | EFI_ERROR_MINOR;
static_assert(VGA_PROGRESS_RESET == 0x01030001 && VGA_PROGRESS_STOP == 0x01030002);
static_assert(VGA_PROGRESS_START == 0x01030004 && VGA_ERROR_START == 0x01030006);

inline constexpr UINT32 VGA_CONSOLE_SIGNATURE = 0x43414756;  // "VGAC"

// The text modes: 0 is 80x25, 1 is 80x50.
inline constexpr UINTN VGA_MODE_80X25 = 0;
inline constexpr UINTN VGA_MODE_80X50 = 1;

// Attribute of a freshly started console: white on black.
inline constexpr UINTN VGA_START_ATTRIBUTE = 0x0F;
inline constexpr UINTN VGA_MAX_ATTRIBUTE = 0x7F;
inline constexpr UINT16 VGA_BLANK_CHARACTER = 0x20;
inline constexpr UINT8 VGA_UNKNOWN_GLYPH = 0x3F;  // '?'

// One per bound controller, in pool; members find it from This by the position of TextOut.
struct VgaConsoleContext {
  UINT32 Signature;
  EFI_HANDLE Handle;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL TextOut;
  EFI_SIMPLE_TEXT_OUTPUT_MODE TextOutMode;
  VGA_TEXT_ACCESS_PROTOCOL* TextAccess;
  EFI_PCI_IO_PROTOCOL* Pci;
  EFI_DEVICE_PATH_PROTOCOL* ControllerPath;  // the handle's own path: not copied, not freed
};
static_assert(offsetof(VgaConsoleContext, Handle) == 4);
static_assert(offsetof(VgaConsoleContext, TextOut) == 8);
static_assert(offsetof(VgaConsoleContext, TextOutMode) == 48);
static_assert(offsetof(VgaConsoleContext, TextAccess) == 72);
static_assert(offsetof(VgaConsoleContext, Pci) == 76);
static_assert(offsetof(VgaConsoleContext, ControllerPath) == 80);
static_assert(sizeof(VgaConsoleContext) == 84);

inline VgaConsoleContext* ContextFromTextOut(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* textOut) {
  return RecordFromField<VgaConsoleContext>(textOut, offsetof(VgaConsoleContext, TextOut));
}

// Static records of the image.
extern EFI_DRIVER_BINDING_PROTOCOL VgaDriverBinding;
extern EFI_COMPONENT_NAME_PROTOCOL VgaComponentName;
extern const EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL VgaTextOutTemplate;

// Driver binding.
EFI_STATUS EFIAPI VgaSupported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                               EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI VgaStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                           EFI_DEVICE_PATH_PROTOCOL* RemainingDevicePath);
EFI_STATUS EFIAPI VgaStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE ControllerHandle, UINTN NumberOfChildren,
                          EFI_HANDLE* ChildHandleBuffer);

// Component name.
EFI_STATUS EFIAPI VgaGetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, CHAR8* Language, CHAR16** DriverName);
EFI_STATUS EFIAPI VgaGetControllerName(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                       EFI_HANDLE ChildHandle, CHAR8* Language, CHAR16** ControllerName);

// Simple text output.
EFI_STATUS EFIAPI VgaReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN ExtendedVerification);
EFI_STATUS EFIAPI VgaOutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
EFI_STATUS EFIAPI VgaTestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, CHAR16* String);
EFI_STATUS EFIAPI VgaQueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber, UINTN* Columns, UINTN* Rows);
EFI_STATUS EFIAPI VgaSetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN ModeNumber);
EFI_STATUS EFIAPI VgaSetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Attribute);
EFI_STATUS EFIAPI VgaClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This);
EFI_STATUS EFIAPI VgaSetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, UINTN Column, UINTN Row);
EFI_STATUS EFIAPI VgaEnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* This, BOOLEAN Visible);

// The CRT controller: one register through the index and data registers; the cursor location.
void WriteCrtc(VgaConsoleContext* context, UINT8 index, UINT8 value);
void PlaceHardwareCursor(VgaConsoleContext* context, UINTN column, UINTN row, UINTN columns);
