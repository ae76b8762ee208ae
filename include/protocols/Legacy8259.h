// Framework legacy 8259 protocol: the cascaded pair of 8259A interrupt controllers, with one set
// of masks and edge/level settings for protected-mode firmware and one for the legacy BIOS.
#pragma once

#include "efi/Tables.h"

inline constexpr EFI_GUID EFI_LEGACY_8259_PROTOCOL_GUID = {
    0x38321DBA, 0x4FE0, 0x4E17, {0x8A, 0xEC, 0x41, 0x30, 0x55, 0xEA, 0xED, 0xC1}};

enum EFI_8259_MODE : UINT32 { Efi8259LegacyMode, Efi8259ProtectedMode, Efi8259MaxMode };
static_assert(sizeof(EFI_8259_MODE) == 4);

enum EFI_8259_IRQ : UINT32 {
  Efi8259Irq0,
  Efi8259Irq1,
  Efi8259Irq2,
  Efi8259Irq3,
  Efi8259Irq4,
  Efi8259Irq5,
  Efi8259Irq6,
  Efi8259Irq7,
  Efi8259Irq8,
  Efi8259Irq9,
  Efi8259Irq10,
  Efi8259Irq11,
  Efi8259Irq12,
  Efi8259Irq13,
  Efi8259Irq14,
  Efi8259Irq15,
  Efi8259IrqMax
};
static_assert(sizeof(EFI_8259_IRQ) == 4);

struct EFI_LEGACY_8259_PROTOCOL;

// Mask and edge/level words hold IRQ n in bit n; a set mask bit masks the IRQ, a set edge/level
// bit makes it level triggered. Pointer arguments marked optional may be null.
struct EFI_LEGACY_8259_PROTOCOL {
  EFI_STATUS(EFIAPI* SetVectorBase)(EFI_LEGACY_8259_PROTOCOL* This, UINT8 MasterBase, UINT8 SlaveBase);
  EFI_STATUS(EFIAPI* GetMask)(EFI_LEGACY_8259_PROTOCOL* This, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                              UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel);  // all optional
  EFI_STATUS(EFIAPI* SetMask)(EFI_LEGACY_8259_PROTOCOL* This, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                              UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel);  // all optional
  EFI_STATUS(EFIAPI* SetMode)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_MODE Mode, UINT16* Mask,
                              UINT16* EdgeLevel);  // Mask, EdgeLevel optional
  EFI_STATUS(EFIAPI* GetVector)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq, UINT8* Vector);
  EFI_STATUS(EFIAPI* EnableIrq)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq, BOOLEAN LevelTriggered);
  EFI_STATUS(EFIAPI* DisableIrq)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);
  EFI_STATUS(EFIAPI* GetInterruptLine)(EFI_LEGACY_8259_PROTOCOL* This, EFI_HANDLE PciHandle, UINT8* Vector);
  EFI_STATUS(EFIAPI* EndOfInterrupt)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);
};
static_assert(sizeof(EFI_LEGACY_8259_PROTOCOL) == 36);
static_assert(offsetof(EFI_LEGACY_8259_PROTOCOL, SetMode) == 12);
static_assert(offsetof(EFI_LEGACY_8259_PROTOCOL, GetInterruptLine) == 28);
static_assert(offsetof(EFI_LEGACY_8259_PROTOCOL, EndOfInterrupt) == 32);
