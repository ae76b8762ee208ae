// EFI 1.10 serial I/O protocol: one serial port's line settings, control lines and byte transfer.
// Produced by the platform on each serial controller handle.
#pragma once

#include "efi/Tables.h"

// Lays out, byte for byte, the interface through which a caller drives one serial port. Line
// settings go in through SetAttributes and are read back from the structure Mode points to, while
// modem lines, loopback and flow control pass as bit masks through SetControl and GetControl. The
// assertions fix the 32-bit layout that both sides of the interface must share.
inline constexpr EFI_GUID EFI_SERIAL_IO_PROTOCOL_GUID = {
    0xBB25CF6F, 0xF1D4, 0x11D2, {0x9A, 0x0C, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0xFD}};
inline constexpr UINT32 SERIAL_IO_INTERFACE_REVISION = 0x00010000;

// The UINT32 base fixes the size of the by-value arguments and matches the Parity and StopBits
// fields of SERIAL_IO_MODE.
enum EFI_PARITY_TYPE : UINT32 { DefaultParity, NoParity, EvenParity, OddParity, MarkParity, SpaceParity };
enum EFI_STOP_BITS_TYPE : UINT32 { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits };

// Control bits: the first group is read-only (GetControl), the second may be set (SetControl).
inline constexpr UINT32 EFI_SERIAL_CLEAR_TO_SEND = 0x0010;
inline constexpr UINT32 EFI_SERIAL_DATA_SET_READY = 0x0020;
inline constexpr UINT32 EFI_SERIAL_RING_INDICATE = 0x0040;
inline constexpr UINT32 EFI_SERIAL_CARRIER_DETECT = 0x0080;
inline constexpr UINT32 EFI_SERIAL_INPUT_BUFFER_EMPTY = 0x0100;
inline constexpr UINT32 EFI_SERIAL_OUTPUT_BUFFER_EMPTY = 0x0200;
// The settable bits start here. Together they make 0x7003, against 0x03F0 for the read-only bits
// above, so the two groups share no bit.
inline constexpr UINT32 EFI_SERIAL_REQUEST_TO_SEND = 0x0002;
inline constexpr UINT32 EFI_SERIAL_DATA_TERMINAL_READY = 0x0001;
inline constexpr UINT32 EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE = 0x1000;
inline constexpr UINT32 EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE = 0x2000;
inline constexpr UINT32 EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE = 0x4000;

struct SERIAL_IO_MODE {
  UINT32 ControlMask;
  UINT32 Timeout;  // microseconds a Read or Write waits for one byte
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  UINT32 Parity;
  UINT32 StopBits;
};
static_assert(offsetof(SERIAL_IO_MODE, BaudRate) == 8);
static_assert(offsetof(SERIAL_IO_MODE, ReceiveFifoDepth) == 16);
static_assert(offsetof(SERIAL_IO_MODE, StopBits) == 28);
static_assert(sizeof(SERIAL_IO_MODE) == 32);

struct EFI_SERIAL_IO_PROTOCOL {
  UINT32 Revision;
  EFI_STATUS(EFIAPI* Reset)(EFI_SERIAL_IO_PROTOCOL* This);
  EFI_STATUS(EFIAPI* SetAttributes)(EFI_SERIAL_IO_PROTOCOL* This, UINT64 BaudRate, UINT32 ReceiveFifoDepth,
                                    UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                                    EFI_STOP_BITS_TYPE StopBits);
  EFI_STATUS(EFIAPI* SetControl)(EFI_SERIAL_IO_PROTOCOL* This, UINT32 Control);
  EFI_STATUS(EFIAPI* GetControl)(EFI_SERIAL_IO_PROTOCOL* This, UINT32* Control);
  // BufferSize goes in as the bytes offered and comes back as the bytes moved, so a caller must
  // reload it before each call.
  EFI_STATUS(EFIAPI* Write)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* Read)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, VOID* Buffer);
  SERIAL_IO_MODE* Mode;
};
// These offsets hold only with 4-byte pointers: Read is the sixth function, at 4 + 5 * 4 = 24.
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Reset) == 4);
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Read) == 24);
static_assert(offsetof(EFI_SERIAL_IO_PROTOCOL, Mode) == 28);
static_assert(sizeof(EFI_SERIAL_IO_PROTOCOL) == 32);
