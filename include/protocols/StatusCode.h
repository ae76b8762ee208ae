// Framework status code runtime protocol and the status code data header.
#pragma once

#include "efi/Tables.h"

// Defines how a driver reports progress and errors: one call carries a type, a value, an instance,
// the caller's GUID and optional data. Type combines a kind with a severity, and Value combines a
// device class with an operation, so reports are built by OR-ing these constants.
inline constexpr EFI_GUID EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID = {
    0xD2B2B828, 0x0826, 0x48A7, {0xB3, 0xDF, 0x98, 0x3C, 0x00, 0x60, 0x24, 0xF0}};
inline constexpr EFI_GUID EFI_STATUS_CODE_SPECIFIC_DATA_GUID = {
    0x335984BD, 0xE805, 0x409A, {0xB8, 0xF8, 0xD2, 0x7E, 0xCE, 0x5F, 0xF7, 0xA6}};

// The caller identifier of a report whose maker names no caller of its own.
inline constexpr EFI_GUID GENERIC_CALLER_ID_GUID = {
    0xC9DCF469, 0xA7C4, 0x11D5, {0x87, 0xDA, 0x00, 0x06, 0x29, 0x45, 0xC3, 0xB9}};

typedef UINT32 EFI_STATUS_CODE_TYPE;
typedef UINT32 EFI_STATUS_CODE_VALUE;

// The kind is a number, not a set of flags: 3 contains the bits of both 1 and 2, so compare it
// whole.
inline constexpr EFI_STATUS_CODE_TYPE EFI_PROGRESS_CODE = 0x00000001;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_CODE = 0x00000002;
inline constexpr EFI_STATUS_CODE_TYPE EFI_DEBUG_CODE = 0x00000003;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MINOR = 0x40000000;
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_MAJOR = 0x80000000;
// Contains the EFI_ERROR_MAJOR bit, so a test of that bit alone matches unrecovered errors too.
inline constexpr EFI_STATUS_CODE_TYPE EFI_ERROR_UNRECOVERED = 0x90000000;

inline constexpr EFI_STATUS_CODE_VALUE EFI_PERIPHERAL_LOCAL_CONSOLE = 0x01030000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_PERIPHERAL_REMOTE_CONSOLE = 0x01040000;
inline constexpr EFI_STATUS_CODE_VALUE EFI_P_PC_RESET = 0x00000001;
inline constexpr EFI_STATUS_CODE_VALUE EFI_P_PC_DISABLE = 0x00000002;
inline constexpr EFI_STATUS_CODE_VALUE EFI_P_PC_ENABLE = 0x00000004;
// Joined to a class: 0x01030000 | 0x00000006 = 0x01030006, a controller error on the local
// console.
inline constexpr EFI_STATUS_CODE_VALUE EFI_P_EC_CONTROLLER_ERROR = 0x00000006;
inline constexpr EFI_STATUS_CODE_VALUE EFI_P_EC_INPUT_ERROR = 0x00000007;
inline constexpr EFI_STATUS_CODE_VALUE EFI_P_EC_OUTPUT_ERROR = 0x00000008;

// Header in front of variable data: Size counts the bytes after the header, and Type tells how to
// read them.
struct EFI_STATUS_CODE_DATA {
  UINT16 HeaderSize;
  UINT16 Size;
  EFI_GUID Type;
};
static_assert(sizeof(EFI_STATUS_CODE_DATA) == 20);
static_assert(offsetof(EFI_STATUS_CODE_DATA, Type) == 4);

struct EFI_STATUS_CODE_RUNTIME_PROTOCOL {
  EFI_STATUS(EFIAPI* ReportStatusCode)(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                       const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data);
};
static_assert(sizeof(EFI_STATUS_CODE_RUNTIME_PROTOCOL) == 4);
