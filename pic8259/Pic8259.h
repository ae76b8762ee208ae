// The 8259 driver's state and internal helpers. The driver owns the cascaded pair; every port
// access goes through the CPU I/O protocol located at entry.
#pragma once

#include "PicRegisters.h"
#include "lib/DriverSupportLib.h"
#include "protocols/CpuIo.h"
#include "protocols/Legacy8259.h"

// The one instance, in the driver's data. The bases start at 0xFF ("never programmed"), so the
// first SetVectorBase initialises both controllers; both saved masks start with every IRQ masked
// and both edge/level words with every IRQ edge triggered.
struct Pic8259Driver {
  EFI_LEGACY_8259_PROTOCOL Protocol;
  UINT8 ProgrammedMasterBase;
  UINT8 ProgrammedSlaveBase;
  EFI_8259_MODE CurrentMode;  // the mode whose settings are in the hardware
  UINT16 SavedProtectedMask;
  UINT16 SavedLegacyMask;
  UINT16 SavedProtectedEdgeLevel;
  UINT16 SavedLegacyEdgeLevel;
  EFI_HANDLE Handle;
  EFI_CPU_IO_PROTOCOL* CpuIo;  // located at entry, never null afterwards
};

extern Pic8259Driver ThePic;

// One-byte port access through CPU I/O; the CPU I/O status is not looked at.
void WritePicPort(UINT16 port, UINT8 value);
UINT8 ReadPicPort(UINT16 port);
// Writes the mask to 0x21 then 0xA1 and the edge/level word to 0x4D0 then 0x4D1.
void WriteMaskAndEdgeLevel(UINT16 mask, UINT16 edgeLevel);
// Reads the mask (0xA1 then 0x21) and the edge/level word (0x4D1 then 0x4D0).
void ReadMaskAndEdgeLevel(UINT16* mask, UINT16* edgeLevel);

// The members of EFI_LEGACY_8259_PROTOCOL. `This` is not used.
EFI_STATUS EFIAPI Legacy8259SetVectorBase(EFI_LEGACY_8259_PROTOCOL* This, UINT8 MasterBase, UINT8 SlaveBase);
EFI_STATUS EFIAPI Legacy8259GetMask(EFI_LEGACY_8259_PROTOCOL* This, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                                    UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel);
EFI_STATUS EFIAPI Legacy8259SetMask(EFI_LEGACY_8259_PROTOCOL* This, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                                    UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel);
EFI_STATUS EFIAPI Legacy8259SetMode(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_MODE Mode, UINT16* Mask,
                                    UINT16* EdgeLevel);
EFI_STATUS EFIAPI Legacy8259GetVector(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq, UINT8* Vector);
EFI_STATUS EFIAPI Legacy8259EnableIrq(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq, BOOLEAN LevelTriggered);
EFI_STATUS EFIAPI Legacy8259DisableIrq(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);
EFI_STATUS EFIAPI Legacy8259GetInterruptLine(EFI_LEGACY_8259_PROTOCOL* This, EFI_HANDLE PciHandle, UINT8* Vector);
EFI_STATUS EFIAPI Legacy8259EndOfInterrupt(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);
