// Pic8259 on the target: QEMU's 8259 pair and edge/level registers are real. After the start
// every IRQ reads back masked and edge triggered; single IRQs, the two mode sets and the
// edge/level bits the chipset fixes show in the registers as the driver writes them; the
// interrupt line of the HD Audio controller comes back as its configuration space holds it.
// U-Boot runs with interrupts enabled and every IRQ unmasked, so interrupts stay disabled
// throughout and the pair is put back at the end: U-Boot's vector bases (0x20 and 0x28, which
// the controllers cannot report), then the masks and edge/level settings read before the start.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/Legacy8259.h"

namespace {

constexpr UINT16 kMasterCommand = 0x20;
constexpr UINT16 kMasterData = 0x21;
constexpr UINT16 kSlaveCommand = 0xA0;
constexpr UINT16 kSlaveData = 0xA1;
constexpr UINT16 kEdgeLevelMaster = 0x4D0;
constexpr UINT16 kEdgeLevelSlave = 0x4D1;
constexpr UINT8 kOcw3ReadIrr = 0x0A;
constexpr UINT8 kUBootMasterBase = 0x20;
constexpr UINT8 kUBootSlaveBase = 0x28;
constexpr UINT32 kEflagsInterrupt = 0x200;
constexpr UINTN kHdaDevice = 27;
constexpr UINT32 kInterruptLine = 0x3C;

UINT32 DisableInterrupts() {
  UINT32 flags;
  __asm__ __volatile__("pushfl; popl %0; cli" : "=r"(flags) : : "memory");
  return flags;
}
void RestoreInterrupts(UINT32 flags) {
  if ((flags & kEflagsInterrupt) != 0) __asm__ __volatile__("sti" : : : "memory");
}

struct PairState {
  UINT8 masterMask, slaveMask, masterEdgeLevel, slaveEdgeLevel;
};
PairState ReadPair() {
  return {PortRead8(kMasterData), PortRead8(kSlaveData), PortRead8(kEdgeLevelMaster), PortRead8(kEdgeLevelSlave)};
}
bool PairIs(const PairState& s, UINT8 masterMask, UINT8 slaveMask, UINT8 masterEdgeLevel, UINT8 slaveEdgeLevel) {
  return s.masterMask == masterMask && s.slaveMask == slaveMask && s.masterEdgeLevel == masterEdgeLevel &&
         s.slaveEdgeLevel == slaveEdgeLevel;
}

void Exercise(target::CheckContext& context, EFI_LEGACY_8259_PROTOCOL* pic) {
  PairState s = ReadPair();
  context.Expect(PairIs(s, 0xFF, 0xFF, 0x00, 0x00), "start-all-masked-edge", "masks %x %x, edge/level %x %x",
                 s.masterMask, s.slaveMask, s.masterEdgeLevel, s.slaveEdgeLevel);

  UINT8 v0 = 0, v7 = 0, v8 = 0, v15 = 0;
  pic->GetVector(pic, Efi8259Irq0, &v0);
  pic->GetVector(pic, Efi8259Irq7, &v7);
  pic->GetVector(pic, Efi8259Irq8, &v8);
  pic->GetVector(pic, Efi8259Irq15, &v15);
  context.Expect(v0 == 0x68 && v7 == 0x6F && v8 == 0x70 && v15 == 0x77, "vectors", "%x %x %x %x", v0, v7, v8, v15);

  // The controllers answer OCW3 after their initialisation: IRR reads select and return.
  PortWrite8(kMasterCommand, kOcw3ReadIrr);
  PortWrite8(kSlaveCommand, kOcw3ReadIrr);
  context.Info("IRR after start: master %x, slave %x", PortRead8(kMasterCommand), PortRead8(kSlaveCommand));

  EFI_STATUS status = pic->EnableIrq(pic, Efi8259Irq10, TRUE);
  s = ReadPair();
  context.Expect(status == EFI_SUCCESS && PairIs(s, 0xFF, 0xFB, 0x00, 0x04), "enable-irq10-level",
                 "%r, masks %x %x, edge/level %x %x", status, s.masterMask, s.slaveMask, s.masterEdgeLevel,
                 s.slaveEdgeLevel);
  status = pic->DisableIrq(pic, Efi8259Irq10);
  s = ReadPair();
  context.Expect(status == EFI_SUCCESS && PairIs(s, 0xFF, 0xFF, 0x00, 0x00), "disable-irq10",
                 "%r, masks %x %x, edge/level %x %x", status, s.masterMask, s.slaveMask, s.masterEdgeLevel,
                 s.slaveEdgeLevel);

  // IRQ 0, 1, 2, 8 and 13 cannot be level triggered on this chipset: their bits stay clear.
  UINT16 all = 0xFFFF;
  pic->SetMask(pic, nullptr, nullptr, nullptr, &all);
  pic->EnableIrq(pic, Efi8259Irq0, TRUE);
  s = ReadPair();
  context.Expect(s.masterMask == 0xFE && s.masterEdgeLevel == 0xF8 && s.slaveEdgeLevel == 0xDE,
                 "edge-level-fixed-bits", "mask %x, edge/level %x %x", s.masterMask, s.masterEdgeLevel,
                 s.slaveEdgeLevel);
  UINT16 none = 0x0000;
  UINT16 masked = 0xFFFF;
  pic->SetMask(pic, nullptr, nullptr, &masked, &none);
  pic->DisableIrq(pic, Efi8259Irq0);

  // Into legacy mode with its own set, and back: the legacy set comes from the hardware with IRQ 0
  // unmasked for next time.
  UINT16 legacyMask = 0xFFFB, legacyEdgeLevel = 0x0C00;
  status = pic->SetMode(pic, Efi8259LegacyMode, &legacyMask, &legacyEdgeLevel);
  s = ReadPair();
  context.Expect(status == EFI_SUCCESS && PairIs(s, 0xFB, 0xFF, 0x00, 0x0C), "legacy-mode",
                 "%r, masks %x %x, edge/level %x %x", status, s.masterMask, s.slaveMask, s.masterEdgeLevel,
                 s.slaveEdgeLevel);
  status = pic->SetMode(pic, Efi8259ProtectedMode, nullptr, nullptr);
  s = ReadPair();
  UINT16 savedLegacy = 0, savedLegacyEdge = 0;
  pic->GetMask(pic, &savedLegacy, &savedLegacyEdge, nullptr, nullptr);
  context.Expect(status == EFI_SUCCESS && PairIs(s, 0xFF, 0xFF, 0x00, 0x00), "protected-mode",
                 "%r, masks %x %x, edge/level %x %x", status, s.masterMask, s.slaveMask, s.masterEdgeLevel,
                 s.slaveEdgeLevel);
  context.Expect(savedLegacy == 0xFFFA && savedLegacyEdge == 0x0C00, "legacy-set-saved", "mask %x, edge/level %x",
                 savedLegacy, savedLegacyEdge);
  context.ExpectStatus(pic->SetMode(pic, static_cast<EFI_8259_MODE>(2), nullptr, nullptr), EFI_INVALID_PARAMETER,
                       "mode-invalid");
  context.ExpectStatus(pic->EndOfInterrupt(pic, Efi8259Irq12), EFI_SUCCESS, "end-of-interrupt");
  context.ExpectStatus(pic->EndOfInterrupt(pic, Efi8259IrqMax), EFI_INVALID_PARAMETER, "irq-invalid");

  EFI_HANDLE hda = nullptr;
  if (context.ExpectStatus(target::PciIoInstall(kHdaDevice, 0, &hda), EFI_SUCCESS, "pci-io")) {
    UINT8 line = 0;
    status = pic->GetInterruptLine(pic, hda, &line);
    const UINT8 expected = MmioRead8(PcieConfigAddress(kHdaDevice, 0, kInterruptLine));
    context.Expect(status == EFI_SUCCESS && line == expected, "interrupt-line", "%r, %x, the register holds %x",
                   status, line, expected);
  }
  UINT8 line = 0x5A;
  status = pic->GetInterruptLine(pic, context.AppImage(), &line);
  context.Expect(status == EFI_INVALID_PARAMETER && line == 0x5A, "interrupt-line-no-pci-io", "%r", status);
}

void RunPic8259Check(target::CheckContext& context) {
  if (!context.ExpectStatus(context.StartDriver("CpuIoRuntime"), EFI_SUCCESS, "cpu-io")) return;
  const PairState before = ReadPair();
  const UINT32 flags = DisableInterrupts();
  context.Info("before: masks %x %x, edge/level %x %x, interrupts %s", before.masterMask, before.slaveMask,
               before.masterEdgeLevel, before.slaveEdgeLevel, (flags & kEflagsInterrupt) ? "on" : "off");
  EFI_STATUS status = context.StartDriver("Pic8259");
  EFI_LEGACY_8259_PROTOCOL* pic = nullptr;
  if (context.ExpectStatus(status, EFI_SUCCESS, "start")) {
    status = context.BootServices()->LocateProtocol(&EFI_LEGACY_8259_PROTOCOL_GUID, nullptr,
                                                    reinterpret_cast<VOID**>(&pic));
    if (context.ExpectStatus(status, EFI_SUCCESS, "protocol")) Exercise(context, pic);
  }
  if (pic != nullptr) {
    pic->SetVectorBase(pic, kUBootMasterBase, kUBootSlaveBase);
  }
  PortWrite8(kMasterData, before.masterMask);
  PortWrite8(kSlaveData, before.slaveMask);
  PortWrite8(kEdgeLevelMaster, before.masterEdgeLevel);
  PortWrite8(kEdgeLevelSlave, before.slaveEdgeLevel);
  RestoreInterrupts(flags);
}

constinit const target::TargetCheck kPic8259Check = {
    .Driver = "Pic8259",
    .Order = target::kOrderConsumer,
    .Run = RunPic8259Check,
};
FW_TARGET_CHECK(kPic8259Check);

}  // namespace
