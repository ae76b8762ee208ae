// The form callback protocol a form set names through its CallbackHandle. The HII database only
// calls NvRead, which has the meaning of GetVariable for the form set's variables.
#pragma once

#include "efi/Efi.h"

inline constexpr EFI_GUID EFI_FORM_CALLBACK_PROTOCOL_GUID = {
    0xF3E4543D, 0xCF35, 0x6CEF, {0x35, 0xC4, 0x4F, 0xE6, 0x34, 0x4D, 0xFC, 0x54}};

struct EFI_FORM_CALLBACK_PROTOCOL {
  EFI_STATUS(EFIAPI* NvRead)(EFI_FORM_CALLBACK_PROTOCOL* This, CHAR16* VariableName, EFI_GUID* VendorGuid,
                             UINT32* Attributes, UINTN* DataSize, VOID* Buffer);
  EFI_STATUS(EFIAPI* NvWrite)(EFI_FORM_CALLBACK_PROTOCOL* This, CHAR16* VariableName, EFI_GUID* VendorGuid,
                              UINT32 Attributes, UINTN DataSize, VOID* Buffer, BOOLEAN* ResetRequired);
  // Data is an IFR data array, Packet receives a callback packet; neither is read by the database.
  EFI_STATUS(EFIAPI* Callback)(EFI_FORM_CALLBACK_PROTOCOL* This, UINT16 KeyValue, VOID* Data, VOID** Packet);
};
static_assert(sizeof(EFI_FORM_CALLBACK_PROTOCOL) == 12);
static_assert(offsetof(EFI_FORM_CALLBACK_PROTOCOL, NvWrite) == 4);
static_assert(offsetof(EFI_FORM_CALLBACK_PROTOCOL, Callback) == 8);
