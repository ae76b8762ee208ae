// The legacy 8259 protocol: vector bases, the two sets of masks and edge/level settings, single
// IRQs and end of interrupt. No lock and no TPL change: callers that can interrupt one another
// serialise these calls themselves.
#include "Pic8259.h"

namespace {

bool IrqInRange(EFI_8259_IRQ irq) { return irq < PIC_IRQ_COUNT; }
UINT16 IrqBit(EFI_8259_IRQ irq) { return static_cast<UINT16>(1u << irq); }

// Initialises one controller with a new vector base and gives it back the mask it had: ICW1
// clears the controller's mask, so the mask is read first and written again after ICW4.
void InitializeController(UINT16 command, UINT16 data, UINT8 base, UINT8 icw3) {
  UINT8 mask = ReadPicPort(data);
  WritePicPort(command, PIC_ICW1);
  WritePicPort(data, base);  // ICW2
  WritePicPort(data, icw3);
  WritePicPort(data, PIC_ICW4_X86_MODE);
  WritePicPort(data, mask);  // OCW1
}

}  // namespace

// Reprograms a controller only when its base changes, the slave first, and then always sends
// a non-specific end of interrupt to both (slave first).
EFI_STATUS EFIAPI Legacy8259SetVectorBase(EFI_LEGACY_8259_PROTOCOL*, UINT8 MasterBase, UINT8 SlaveBase) {
  if (SlaveBase != ThePic.ProgrammedSlaveBase) {
    ThePic.ProgrammedSlaveBase = SlaveBase;
    InitializeController(PIC_SLAVE_COMMAND, PIC_SLAVE_DATA, SlaveBase, PIC_ICW3_SLAVE);
  }
  if (MasterBase != ThePic.ProgrammedMasterBase) {
    ThePic.ProgrammedMasterBase = MasterBase;
    InitializeController(PIC_MASTER_COMMAND, PIC_MASTER_DATA, MasterBase, PIC_ICW3_MASTER);
  }
  WritePicPort(PIC_SLAVE_COMMAND, PIC_OCW2_NON_SPECIFIC_EOI);
  WritePicPort(PIC_MASTER_COMMAND, PIC_OCW2_NON_SPECIFIC_EOI);
  return EFI_SUCCESS;
}

// Copies the four saved words to the outputs given; the hardware is not read.
EFI_STATUS EFIAPI Legacy8259GetMask(EFI_LEGACY_8259_PROTOCOL*, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                                    UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel) {
  if (LegacyMask != nullptr) *LegacyMask = ThePic.SavedLegacyMask;
  if (LegacyEdgeLevel != nullptr) *LegacyEdgeLevel = ThePic.SavedLegacyEdgeLevel;
  if (ProtectedMask != nullptr) *ProtectedMask = ThePic.SavedProtectedMask;
  if (ProtectedEdgeLevel != nullptr) *ProtectedEdgeLevel = ThePic.SavedProtectedEdgeLevel;
  return EFI_SUCCESS;
}

// Stores the given words only. They reach the controllers at the next switch into their mode,
// or, for the protected set, at the next EnableIrq or DisableIrq.
EFI_STATUS EFIAPI Legacy8259SetMask(EFI_LEGACY_8259_PROTOCOL*, UINT16* LegacyMask, UINT16* LegacyEdgeLevel,
                                    UINT16* ProtectedMask, UINT16* ProtectedEdgeLevel) {
  if (LegacyMask != nullptr) ThePic.SavedLegacyMask = *LegacyMask;
  if (LegacyEdgeLevel != nullptr) ThePic.SavedLegacyEdgeLevel = *LegacyEdgeLevel;
  if (ProtectedMask != nullptr) ThePic.SavedProtectedMask = *ProtectedMask;
  if (ProtectedEdgeLevel != nullptr) ThePic.SavedProtectedEdgeLevel = *ProtectedEdgeLevel;
  return EFI_SUCCESS;
}

// Switches the hardware between the two sets: the settings of the mode being left are taken
// from the hardware, those of the mode entered (updated by Mask and EdgeLevel when given) are
// written to it. A switch into the current mode does nothing; the vector bases never change.
EFI_STATUS EFIAPI Legacy8259SetMode(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_MODE Mode, UINT16* Mask,
                                    UINT16* EdgeLevel) {
  if (Mode == ThePic.CurrentMode) return EFI_SUCCESS;
  if (Mode == Efi8259LegacyMode) {
    ReadMaskAndEdgeLevel(&ThePic.SavedProtectedMask, &ThePic.SavedProtectedEdgeLevel);
    if (Mask != nullptr) ThePic.SavedLegacyMask = *Mask;
    if (EdgeLevel != nullptr) ThePic.SavedLegacyEdgeLevel = *EdgeLevel;
    ThePic.CurrentMode = Efi8259LegacyMode;
    WriteMaskAndEdgeLevel(ThePic.SavedLegacyMask, ThePic.SavedLegacyEdgeLevel);
    return EFI_SUCCESS;
  }
  if (Mode == Efi8259ProtectedMode) {
    ReadMaskAndEdgeLevel(&ThePic.SavedLegacyMask, &ThePic.SavedLegacyEdgeLevel);
    // The legacy environment gets its timer tick the next time it is entered.
    ThePic.SavedLegacyMask &= static_cast<UINT16>(~IrqBit(Efi8259Irq0));
    if (Mask != nullptr) ThePic.SavedProtectedMask = *Mask;
    if (EdgeLevel != nullptr) ThePic.SavedProtectedEdgeLevel = *EdgeLevel;
    ThePic.CurrentMode = Efi8259ProtectedMode;
    WriteMaskAndEdgeLevel(ThePic.SavedProtectedMask, ThePic.SavedProtectedEdgeLevel);
    return EFI_SUCCESS;
  }
  return EFI_INVALID_PARAMETER;
}

// The vector an IRQ arrives on with the bases last programmed (8-bit arithmetic).
EFI_STATUS EFIAPI Legacy8259GetVector(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq, UINT8* Vector) {
  if (!IrqInRange(Irq)) return EFI_INVALID_PARAMETER;
  if (Irq < PIC_IRQS_PER_CONTROLLER) {
    *Vector = static_cast<UINT8>(ThePic.ProgrammedMasterBase + Irq);
  } else {
    *Vector = static_cast<UINT8>(ThePic.ProgrammedSlaveBase + Irq - PIC_IRQS_PER_CONTROLLER);
  }
  return EFI_SUCCESS;
}

// Unmasks an IRQ in the protected set and writes that set to the hardware, whatever the mode.
EFI_STATUS EFIAPI Legacy8259EnableIrq(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq, BOOLEAN LevelTriggered) {
  if (!IrqInRange(Irq)) return EFI_INVALID_PARAMETER;
  const UINT16 bit = IrqBit(Irq);
  ThePic.SavedProtectedMask &= static_cast<UINT16>(~bit);
  if (LevelTriggered) {
    ThePic.SavedProtectedEdgeLevel |= bit;
  } else {
    ThePic.SavedProtectedEdgeLevel &= static_cast<UINT16>(~bit);
  }
  WriteMaskAndEdgeLevel(ThePic.SavedProtectedMask, ThePic.SavedProtectedEdgeLevel);
  return EFI_SUCCESS;
}

// Masks an IRQ in the protected set, returns it to edge triggering and writes the set.
EFI_STATUS EFIAPI Legacy8259DisableIrq(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq) {
  if (!IrqInRange(Irq)) return EFI_INVALID_PARAMETER;
  const UINT16 bit = IrqBit(Irq);
  ThePic.SavedProtectedMask |= bit;
  ThePic.SavedProtectedEdgeLevel &= static_cast<UINT16>(~bit);
  WriteMaskAndEdgeLevel(ThePic.SavedProtectedMask, ThePic.SavedProtectedEdgeLevel);
  return EFI_SUCCESS;
}

// A non-specific end of interrupt: to the slave first for IRQ 8-15, then always to the master,
// which saw the slave's request on its cascade input.
EFI_STATUS EFIAPI Legacy8259EndOfInterrupt(EFI_LEGACY_8259_PROTOCOL*, EFI_8259_IRQ Irq) {
  if (!IrqInRange(Irq)) return EFI_INVALID_PARAMETER;
  if (Irq >= PIC_IRQS_PER_CONTROLLER) WritePicPort(PIC_SLAVE_COMMAND, PIC_OCW2_NON_SPECIFIC_EOI);
  WritePicPort(PIC_MASTER_COMMAND, PIC_OCW2_NON_SPECIFIC_EOI);
  return EFI_SUCCESS;
}
