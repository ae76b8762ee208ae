// LegacyKeyTableHandoff: converts the platform's key table into the compact form legacy code
// reads at 0x6000, points the EBDA at it, and installs the mailbox protocol.
#include "KeyTableHandoff.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);

  HANDOFF_TABLE_SOURCE_PROTOCOL* source = nullptr;
  EFI_STATUS status = TheBootServices->LocateProtocol(&HANDOFF_TABLE_SOURCE_PROTOCOL_GUID, nullptr,
                                                      reinterpret_cast<VOID**>(&source));
  if (EFI_ERROR(status)) return status;

  // A source that fails, or hands back no table, gives an empty table (terminator only); what a
  // failing call may have left in the outputs is not trusted.
  VOID* table = nullptr;
  UINTN size = 0;
  if (EFI_ERROR(source->GetHandoffTable(source, &table, &size)) || table == nullptr) size = 0;

  // A BIOS data area that names an EBDA outside conventional memory is refused before
  // anything is written or allocated.
  UINTN ebda = 0;
  status = FindEbda(&ebda);
  if (EFI_ERROR(status)) return status;

  HandoffContext* context = nullptr;
  status = TheBootServices->AllocatePool(EfiBootServicesData, sizeof(HandoffContext), reinterpret_cast<VOID**>(&context));
  if (EFI_ERROR(status)) return status;

  ConvertHandoffTable(static_cast<const UINT8*>(table), LEGACY_KEY_TABLE_ADDRESS, size);
  PublishHandoffPointer(ebda, LEGACY_KEY_TABLE_ADDRESS);

  TheBootServices->SetMem(context, sizeof(HandoffContext), 0);
  context->Signature = HANDOFF_CONTEXT_SIGNATURE;
  context->Source = source;
  context->Mailbox.TakeMailboxValue = TakeMailboxValue;
  EFI_HANDLE handle = nullptr;
  return TheBootServices->InstallProtocolInterface(&handle, &EBDA_MAILBOX_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                                   &context->Mailbox);
}
