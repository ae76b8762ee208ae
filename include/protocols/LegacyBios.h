// Framework legacy BIOS protocol, as far as this system calls it (FarCall86 into the
// Compatibility16 code), the IA-32 register set it passes, and where this platform's legacy
// BIOS implementation keeps the Compatibility16 entry point and its legacy region protocol.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EFI_LEGACY_BIOS_PROTOCOL_GUID = {
    0xDB9A1E3D, 0x45CB, 0x4ABB, {0x85, 0x3B, 0xE5, 0x38, 0x7F, 0xDB, 0x2E, 0x2D}};

#pragma pack(push, 1)
struct EFI_DWORD_REGS {
  UINT32 EAX;
  UINT32 EBX;
  UINT32 ECX;
  UINT32 EDX;
  UINT32 ESI;
  UINT32 EDI;
  UINT32 EFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT32 EBP;
  UINT32 ESP;
};
static_assert(sizeof(EFI_DWORD_REGS) == 48);

struct EFI_WORD_REGS {
  UINT16 AX;
  UINT16 ReservedAX;
  UINT16 BX;
  UINT16 ReservedBX;
  UINT16 CX;
  UINT16 ReservedCX;
  UINT16 DX;
  UINT16 ReservedDX;
  UINT16 SI;
  UINT16 ReservedSI;
  UINT16 DI;
  UINT16 ReservedDI;
  UINT16 Flags;
  UINT16 ReservedFlags;
  UINT16 ES;
  UINT16 CS;
  UINT16 SS;
  UINT16 DS;
  UINT16 FS;
  UINT16 GS;
  UINT16 BP;
  UINT16 ReservedBP;
  UINT16 SP;
  UINT16 ReservedSP;
};
static_assert(sizeof(EFI_WORD_REGS) == 48);
static_assert(offsetof(EFI_WORD_REGS, BX) == 4);
static_assert(offsetof(EFI_WORD_REGS, CX) == 8);
static_assert(offsetof(EFI_WORD_REGS, DX) == 12);
static_assert(offsetof(EFI_WORD_REGS, Flags) == 24);
static_assert(offsetof(EFI_WORD_REGS, DS) == 34);

struct EFI_BYTE_REGS {
  UINT8 AL, AH;
  UINT16 ReservedAX;
  UINT8 BL, BH;
  UINT16 ReservedBX;
  UINT8 CL, CH;
  UINT16 ReservedCX;
  UINT8 DL, DH;
  UINT16 ReservedDX;
};
static_assert(sizeof(EFI_BYTE_REGS) == 16);

union EFI_IA32_REGISTER_SET {
  EFI_DWORD_REGS E;
  EFI_WORD_REGS X;
  EFI_BYTE_REGS H;
};
static_assert(sizeof(EFI_IA32_REGISTER_SET) == 48);
#pragma pack(pop)

inline constexpr UINT16 EFI_FLAGS_CARRY = 1u << 0;

// Compatibility16 functions (AX on entry to the Compatibility16 call entry point).
inline constexpr UINT16 Legacy16InitializeYourself = 0x0000;
inline constexpr UINT16 Legacy16GetTableAddress = 0x0006;
// Legacy16GetTableAddress: BX selects the region (0 = either, bit 0 = 0xF0000, bit 1 = 0xE0000),
// CX the size, DX the alignment (its lowest set bit); DS:BX returns the block, AX the status.
inline constexpr UINT16 LEGACY16_REGION_ANY = 0x0000;
inline constexpr UINT16 LEGACY16_REGION_F0000 = 0x0001;
inline constexpr UINT16 LEGACY16_REGION_E0000 = 0x0002;

struct EFI_LEGACY_BIOS_PROTOCOL;
typedef BOOLEAN(EFIAPI* EFI_LEGACY_BIOS_INT86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT8 BiosInt,
                                               EFI_IA32_REGISTER_SET* Regs);
// Calls 16-bit code at Segment:Offset; TRUE when the call failed (carry set on return).
typedef BOOLEAN(EFIAPI* EFI_LEGACY_BIOS_FARCALL86)(EFI_LEGACY_BIOS_PROTOCOL* This, UINT16 Segment, UINT16 Offset,
                                                   EFI_IA32_REGISTER_SET* Regs, VOID* Stack, UINTN StackSize);

// The members after FarCall86 are not called by this system; they keep their places.
struct EFI_LEGACY_BIOS_PROTOCOL {
  EFI_LEGACY_BIOS_INT86 Int86;
  EFI_LEGACY_BIOS_FARCALL86 FarCall86;
  VOID* CheckPciRom;
  VOID* InstallPciRom;
  VOID* LegacyBoot;
  VOID* UpdateKeyboardLedStatus;
  VOID* GetBbsInfo;
  VOID* ShadowAllLegacyOproms;
  VOID* PrepareToBootEfi;
  VOID* GetLegacyRegion;
  VOID* CopyLegacyRegion;
  VOID* BootUnconventionalDevice;
};
static_assert(sizeof(EFI_LEGACY_BIOS_PROTOCOL) == 48);
static_assert(offsetof(EFI_LEGACY_BIOS_PROTOCOL, FarCall86) == 4);

// This platform's legacy BIOS implementation keeps its private record around the interface:
// the record begins 8 bytes before the protocol and holds, at these byte offsets from its
// start, the EFI_LEGACY_REGION_PROTOCOL pointer it uses and the Compatibility16 call entry
// point (16-bit segment and offset, unaligned).
inline constexpr UINTN LEGACY_BIOS_PRIVATE_INTERFACE_OFFSET = 0x08;
inline constexpr UINTN LEGACY_BIOS_PRIVATE_LEGACY_REGION_OFFSET = 0x3C;
inline constexpr UINTN LEGACY_BIOS_PRIVATE_CALL_SEGMENT_OFFSET = 0x85;
inline constexpr UINTN LEGACY_BIOS_PRIVATE_CALL_OFFSET_OFFSET = 0x87;

// The legacy region (0xE0000-0xFFFFF) the Compatibility16 code hands blocks from.
inline constexpr UINT32 LEGACY_BIOS_REGION_BASE = 0xE0000;
inline constexpr UINT32 LEGACY_BIOS_REGION_LENGTH = 0x20000;
