// The policy and hand-off data drivers read: LegacyKeyTableHandoff over an outside hand-off
// table and BIOS data area words (the EBDA segment and the base memory size), with the mailbox
// taken afterwards; SmbiosPolicyLoader over an outside "SmbiosPolicy" variable. Each image starts
// afresh for every input. LegacyKeyTableHandoff may write only the converted table and, when the
// EBDA lies in conventional memory, the EBDA's own bytes; nothing at or above 0xA0000.
//
// Input: a selector byte (bit 0: the policy loader), then for the hand-off two BDA words and the
// table's bytes, for the policy loader the variable's bytes (none: no variable).
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "platform/machine/legacy/BiosDataArea.h"
#include "platform/providers/policy/PlatformDefaultData.h"
#include "platform/providers/policy/PlatformHandoffTableSource.h"
#include "protocols/EbdaMailbox.h"
#include "protocols/SmbiosPolicy.h"

namespace {
using fwfuzz::Finding;

struct Sources {
  fwp::PlatformHandoffTableSource table;
  fwp::PlatformDefaultData defaults;
};

Sources& Providers() {
  static Sources* s = [] {
    auto* p = new Sources;
    fwp::Platform& platform = fwfuzz::Host::Get().platform();
    if (EFI_ERROR(p->table.Install(platform)) || EFI_ERROR(p->defaults.Install(platform))) Finding("providers refused");
    platform.Hardware().SetTracing(true);
    return p;
  }();
  return *s;
}

void KeyTable(fwfuzz::Bytes& in) {
  static fwfuzz::FreshImage image("LegacyKeyTableHandoff");
  fwfuzz::Host& host = fwfuzz::Host::Get();
  fwp::Machine& machine = host.platform().Hardware();
  const uint16_t segment = in.u16();
  const uint16_t baseKb = in.u16();
  Providers().table.SetTable(in.rest());
  machine.LowWrite16(fwp::BiosDataArea::kEbdaSegmentWord, segment);
  machine.LowWrite16(fwp::BiosDataArea::kBaseMemoryWord, baseKb);
  machine.ClearTrace();
  const size_t unclaimed = machine.UnclaimedMemory().size();
  if (!EFI_ERROR(image.Begin())) {
    auto* mailbox = host.Locate<EBDA_MAILBOX_PROTOCOL>(EBDA_MAILBOX_PROTOCOL_GUID);
    auto running = image.AsRunning();
    UINT32 value = 0;
    if (mailbox != nullptr) {
      mailbox->TakeMailboxValue(mailbox, &value);
      mailbox->TakeMailboxValue(mailbox, &value);
    }
  }
  image.End();
  for (const fwp::Access& a : machine.Trace()) {
    if (a.space == fwp::Space::Memory && a.dir == fwp::Dir::Write && a.address + a.width > 0xA0000) {
      Finding("the hand-off wrote at or above 0xA0000");
    }
  }
  if (machine.UnclaimedMemory().size() != unclaimed) Finding("the hand-off touched memory nothing decodes");
  machine.ClearTrace();
}

void SmbiosPolicy(fwfuzz::Bytes& in) {
  static fwfuzz::FreshImage image("SmbiosPolicyLoader");
  fwfuzz::Host& host = fwfuzz::Host::Get();
  Providers();
  std::vector<uint8_t> stored = in.rest();
  constexpr UINT32 kAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
  CHAR16 name[] = u"SmbiosPolicy";
  EFI_GUID guid = SMBIOS_POLICY_GUID;
  host.platform().RuntimeServices()->SetVariable(name, &guid, kAttributes, stored.size(),
                                                 stored.empty() ? nullptr : stored.data());
  image.Begin();
  image.End();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fwfuzz::Bytes in(data, size);
  if ((in.u8() & 1) == 0) {
    KeyTable(in);
  } else {
    SmbiosPolicy(in);
  }
  return 0;
}
