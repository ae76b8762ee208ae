// LegacyKeyTableHandoff on the target, with the real BIOS data area: the converted key table at
// physical 0x6000 (the application reserves that page first, as the platform must), the far
// pointer and marker in the EBDA the BDA names (one borrowed for the run when the BDA names
// none), and the mailbox read once and cleared. The EBDA bytes and the BDA word are put back.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "lib/DriverSupportLib.h"
#include "protocols/EbdaMailbox.h"
#include "protocols/HandoffTableSource.h"

namespace {

UINT8 sourceTable[8] = {0x3B, 0x00, 0x05, 0xAA, 0x44, 0x12, 0xFF, 0x00};
constexpr UINT8 kConverted[9] = {0x3B, 0x05, 0x00, 0x44, 0x07, 0x00, 0x00, 0x00, 0x00};

EFI_STATUS EFIAPI GetHandoffTable(HANDOFF_TABLE_SOURCE_PROTOCOL*, VOID** table, UINTN* size) {
  *table = sourceTable;
  *size = sizeof sourceTable;
  return EFI_SUCCESS;
}
constinit HANDOFF_TABLE_SOURCE_PROTOCOL source = {HANDOFF_TABLE_SOURCE_REVISION, GetHandoffTable};

constexpr UINTN kFirstField = EBDA_HANDOFF_MARKER;
constexpr UINTN kFieldBytes = EBDA_HANDOFF_MAILBOX + 4 - EBDA_HANDOFF_MARKER;

// Starts the driver and checks the table and the EBDA at `ebda`; the mailbox protocol, or null.
EBDA_MAILBOX_PROTOCOL* StartAndCheck(target::CheckContext& context, UINTN ebda) {
  EFI_HANDLE sourceHandle = nullptr;
  EFI_STATUS status = target::InstallAtRaisedTpl(&sourceHandle, &HANDOFF_TABLE_SOURCE_PROTOCOL_GUID, &source);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "source")) return nullptr;
  if (!context.ExpectStatus(context.StartDriver("LegacyKeyTableHandoff"), EFI_SUCCESS, "start")) return nullptr;

  UINTN firstDifference = sizeof kConverted;
  for (UINTN i = 0; i < sizeof kConverted && firstDifference == sizeof kConverted; ++i) {
    if (MmioRead8(LEGACY_KEY_TABLE_ADDRESS + i) != kConverted[i]) firstDifference = i;
  }
  context.Expect(firstDifference == sizeof kConverted, "table-bytes", "byte %u at 0x6000 differs",
                 static_cast<UINT32>(firstDifference));

  EBDA_MAILBOX_PROTOCOL* mailbox = nullptr;
  status = context.BootServices()->LocateProtocol(&EBDA_MAILBOX_PROTOCOL_GUID, nullptr,
                                                  reinterpret_cast<VOID**>(&mailbox));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return nullptr;

  context.Expect(MmioRead8(ebda + EBDA_HANDOFF_MARKER) == EBDA_HANDOFF_MARKER_VALID &&
                     MmioRead16(ebda + EBDA_HANDOFF_TABLE_OFFSET) == 0x0000 &&
                     MmioRead16(ebda + EBDA_HANDOFF_TABLE_SEGMENT) == 0x0600 &&
                     MmioRead32(ebda + EBDA_HANDOFF_MAILBOX) == 0,
                 "ebda-fields", "marker %x, pointer %x:%x, mailbox %x", MmioRead8(ebda + EBDA_HANDOFF_MARKER),
                 MmioRead16(ebda + EBDA_HANDOFF_TABLE_SEGMENT), MmioRead16(ebda + EBDA_HANDOFF_TABLE_OFFSET),
                 MmioRead32(ebda + EBDA_HANDOFF_MAILBOX));
  // What the legacy code does: leave a value in the mailbox.
  MmioWrite32(ebda + EBDA_HANDOFF_MAILBOX, 0x42);
  UINT32 first = 0;
  UINT32 second = 0xFFFFFFFF;
  mailbox->TakeMailboxValue(mailbox, &first);
  mailbox->TakeMailboxValue(mailbox, &second);
  context.Expect(first == 0x42 && second == 0, "mailbox-once", "first %x, second %x", first, second);

  return mailbox;
}

void RunLegacyKeyTableHandoffCheck(target::CheckContext& context) {
  EFI_BOOT_SERVICES* bs = context.BootServices();
  EFI_PHYSICAL_ADDRESS area = LEGACY_KEY_TABLE_ADDRESS;
  EFI_STATUS status = bs->AllocatePages(AllocateAddress, EfiBootServicesData, 1, &area);
  if (EFI_ERROR(status)) {
    context.Skip("the page at 0x6000 is not free here (%r)", status);
    return;
  }
  // A machine whose BIOS data area names no EBDA gets one for the run: a page below 640 KB,
  // named in the BDA until the check ends.
  UINT16 biosSegment = MmioRead16(BDA_EBDA_SEGMENT_ADDRESS);
  context.Info("EBDA segment in the BIOS data area: %x", biosSegment);
  EFI_PHYSICAL_ADDRESS borrowed = 0x9FFFF;
  bool borrowedEbda = false;
  if (biosSegment == 0) {
    status = bs->AllocatePages(AllocateMaxAddress, EfiBootServicesData, 1, &borrowed);
    if (!context.ExpectStatus(status, EFI_SUCCESS, "ebda-page")) return;
    bs->SetMem(reinterpret_cast<VOID*>(static_cast<UINTN>(borrowed)), EFI_PAGE_SIZE, 0);
    MmioWrite16(BDA_EBDA_SEGMENT_ADDRESS, static_cast<UINT16>(borrowed >> 4));
    borrowedEbda = true;
  }
  UINT16 segment = MmioRead16(BDA_EBDA_SEGMENT_ADDRESS);
  UINTN ebda = static_cast<UINTN>(segment) << 4;
  UINT8 saved[kFieldBytes] = {};
  for (UINTN i = 0; i < kFieldBytes; ++i) saved[i] = MmioRead8(ebda + kFirstField + i);

  EBDA_MAILBOX_PROTOCOL* mailbox = StartAndCheck(context, ebda);

  for (UINTN i = 0; i < kFieldBytes; ++i) MmioWrite8(ebda + kFirstField + i, saved[i]);
  if (borrowedEbda) {
    MmioWrite16(BDA_EBDA_SEGMENT_ADDRESS, 0);
    // Without an EBDA the mailbox reads as 0.
    if (mailbox != nullptr) {
      UINT32 value = 0xFFFFFFFF;
      mailbox->TakeMailboxValue(mailbox, &value);
      context.Expect(value == 0, "no-ebda-mailbox", "value %x without an EBDA", value);
    }
    bs->FreePages(borrowed, 1);
  }
}

constinit const target::TargetCheck kLegacyKeyTableHandoffCheck = {
    .Driver = "LegacyKeyTableHandoff",
    .Order = target::kOrderConsumer,
    .Run = RunLegacyKeyTableHandoffCheck,
};
FW_TARGET_CHECK(kLegacyKeyTableHandoffCheck);

}  // namespace
