// Framework boot script save protocol and the byte format of the S3 script table it builds.
#pragma once

#include "efi/Tables.h"

// Describes a service that appends operations to a named script table and then closes it, together
// with the byte layout of the entries in that table. Write takes a table name and an opcode, and
// the opcode decides which further arguments follow. CloseTable ends the sequence and hands back
// the table's physical address. The entry layouts all begin with a 16-bit OpCode and an 8-bit
// Length, so a reader can look at those three bytes first and then choose the full layout.
inline constexpr EFI_GUID EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID = {
    0x470E1529, 0xB79E, 0x4E32, {0xA0, 0xFE, 0x6A, 0x15, 0x6D, 0x29, 0xF9, 0xB2}};

inline constexpr UINT16 EFI_ACPI_S3_RESUME_SCRIPT_TABLE = 0x00;

inline constexpr UINT16 EFI_BOOT_SCRIPT_IO_WRITE_OPCODE = 0x00;
inline constexpr UINT16 EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE = 0x01;
inline constexpr UINT16 EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE = 0x02;
inline constexpr UINT16 EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE = 0x03;
inline constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE = 0x04;
inline constexpr UINT16 EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE = 0x05;
inline constexpr UINT16 EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE = 0x06;
inline constexpr UINT16 EFI_BOOT_SCRIPT_STALL_OPCODE = 0x07;
inline constexpr UINT16 EFI_BOOT_SCRIPT_DISPATCH_OPCODE = 0x08;
// Opcodes are 16 bits wide in the entries even though the values fit in one byte, so this one is
// stored as AA 00.
inline constexpr UINT16 SCRIPT_HEADER_OPCODE = 0xAA;
inline constexpr UINT16 SCRIPT_END_OPCODE = 0xFF;

// The order matters: value mod 4 selects the element size, 1 << (value mod 4) bytes. FifoUint32 is
// 6, 6 mod 4 is 2, so its elements are 4 bytes. Maximum (12) is the bound, not a width.
enum EFI_BOOT_SCRIPT_WIDTH : UINT32 {
  EfiBootScriptWidthUint8,
  EfiBootScriptWidthUint16,
  EfiBootScriptWidthUint32,
  EfiBootScriptWidthUint64,
  EfiBootScriptWidthFifoUint8,
  EfiBootScriptWidthFifoUint16,
  EfiBootScriptWidthFifoUint32,
  EfiBootScriptWidthFifoUint64,
  EfiBootScriptWidthFillUint8,
  EfiBootScriptWidthFillUint16,
  EfiBootScriptWidthFillUint32,
  EfiBootScriptWidthFillUint64,
  EfiBootScriptWidthMaximum
};

typedef UINT32 EFI_SMBUS_DEVICE_ADDRESS;
typedef UINTN EFI_SMBUS_DEVICE_COMMAND;
typedef UINT32 EFI_SMBUS_OPERATION;

struct EFI_BOOT_SCRIPT_SAVE_PROTOCOL {
  // Variable arguments by opcode: see the recorder. Called cdecl on both builds.
  EFI_STATUS(EFIAPI* Write)(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName, UINT16 OpCode, ...);
  EFI_STATUS(EFIAPI* CloseTable)(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName,
                                 EFI_PHYSICAL_ADDRESS* Address);
};
static_assert(sizeof(EFI_BOOT_SCRIPT_SAVE_PROTOCOL) == 8);

// ---- script table entries (packed, little-endian) ----
#pragma pack(push, 1)
struct BOOT_SCRIPT_COMMON_HEADER {
  UINT16 OpCode;
  // One byte, so it cannot express more than 255.
  UINT8 Length;
};
static_assert(sizeof(BOOT_SCRIPT_COMMON_HEADER) == 3);

struct BOOT_SCRIPT_TABLE_HEADER {
  UINT16 OpCode;
  UINT8 Length;
  UINT16 Reserved0;
  UINT32 TableLength;
  UINT32 Reserved1;
};
static_assert(sizeof(BOOT_SCRIPT_TABLE_HEADER) == 13);
static_assert(offsetof(BOOT_SCRIPT_TABLE_HEADER, TableLength) == 5);

struct BOOT_SCRIPT_WRITE {  // io, memory and PCI configuration writes; data follows
  UINT16 OpCode;
  UINT8 Length;
  UINT32 Width;
  // With Width 1 (16-bit) and Count 3, 6 data bytes follow, from byte 19 up to byte 25.
  UINT32 Count;
  UINT64 Address;
};
static_assert(sizeof(BOOT_SCRIPT_WRITE) == 19);
static_assert(offsetof(BOOT_SCRIPT_WRITE, Width) == 3);
static_assert(offsetof(BOOT_SCRIPT_WRITE, Count) == 7);
static_assert(offsetof(BOOT_SCRIPT_WRITE, Address) == 11);

// There is no Count here. For a 32-bit width, Data is at byte 15 and DataMask at byte 19, ending
// at 23.
struct BOOT_SCRIPT_READ_WRITE {  // Data then DataMask follow, one unit each
  UINT16 OpCode;
  UINT8 Length;
  UINT32 Width;
  UINT64 Address;
};
static_assert(sizeof(BOOT_SCRIPT_READ_WRITE) == 15);
static_assert(offsetof(BOOT_SCRIPT_READ_WRITE, Address) == 7);

struct BOOT_SCRIPT_SMBUS_EXECUTE {  // DataLength bytes follow
  UINT16 OpCode;
  UINT8 Length;
  // SlaveAddress and Command take 8 bytes each, wider than the SMBus typedefs on a 32-bit build,
  // so values must be widened, not copied raw.
  UINT64 SlaveAddress;
  UINT64 Command;
  UINT32 Operation;
  UINT8 PecCheck;
  UINT32 DataLength;
};
static_assert(sizeof(BOOT_SCRIPT_SMBUS_EXECUTE) == 28);
static_assert(offsetof(BOOT_SCRIPT_SMBUS_EXECUTE, Command) == 11);
static_assert(offsetof(BOOT_SCRIPT_SMBUS_EXECUTE, Operation) == 19);
static_assert(offsetof(BOOT_SCRIPT_SMBUS_EXECUTE, PecCheck) == 23);
static_assert(offsetof(BOOT_SCRIPT_SMBUS_EXECUTE, DataLength) == 24);

struct BOOT_SCRIPT_STALL {
  UINT16 OpCode;
  UINT8 Length;
  UINT64 Duration;
};
static_assert(sizeof(BOOT_SCRIPT_STALL) == 11);

// Same size as the stall entry, so only OpCode tells the two apart.
struct BOOT_SCRIPT_DISPATCH {
  UINT16 OpCode;
  UINT8 Length;
  EFI_PHYSICAL_ADDRESS EntryPoint;
};
static_assert(sizeof(BOOT_SCRIPT_DISPATCH) == 11);

struct BOOT_SCRIPT_TERMINATE {
  UINT16 OpCode;
  UINT8 Length;
};
static_assert(sizeof(BOOT_SCRIPT_TERMINATE) == 3);
#pragma pack(pop)
