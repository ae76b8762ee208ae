// HiiDatabaseService: the system's one HII database. The entry point refuses to start a second
// database, allocates the service record and the glyph store, and installs EFI_HII_PROTOCOL.
#include "HiiDatabase.h"

namespace {

constexpr EFI_HII_PROTOCOL kHiiMembers = {
    .NewPack = HiiNewPack,
    .RemovePack = HiiRemovePack,
    .FindHandles = HiiFindHandles,
    .ExportDatabase = HiiExportDatabase,
    .TestString = HiiTestString,
    .GetGlyph = HiiGetGlyph,
    .GlyphToBlt = HiiGlyphToBlt,
    .NewString = HiiNewString,
    .GetPrimaryLanguages = HiiGetPrimaryLanguages,
    .GetSecondaryLanguages = HiiGetSecondaryLanguages,
    .GetString = HiiGetString,
    .ResetStrings = HiiResetStrings,
    .GetLine = HiiGetLine,
    .GetForms = HiiGetForms,
    .GetDefaultImage = HiiGetDefaultImage,
    .UpdateForm = HiiUpdateForm,
    .GetKeyboardLayout = HiiGetKeyboardLayout,
};

}  // namespace

// Returns EFI_DEVICE_ERROR when a database is already installed, EFI_OUT_OF_RESOURCES when
// either allocation fails (nothing is installed then), else the status of the install.
EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);

  UINTN count = 0;
  EFI_HANDLE* existing = nullptr;
  if (!EFI_ERROR(TheBootServices->LocateHandleBuffer(ByProtocol, &EFI_HII_PROTOCOL_GUID, nullptr, &count, &existing))) {
    if (existing != nullptr) TheBootServices->FreePool(existing);
    return EFI_DEVICE_ERROR;
  }

  auto* instance = static_cast<HiiServiceInstance*>(PoolAllocateZeroed(sizeof(HiiServiceInstance)));
  if (instance == nullptr) return EFI_OUT_OF_RESOURCES;
  // GlyphStoreInitialize writes every byte of the store, so it is not zeroed first.
  auto* store = static_cast<GlyphStore*>(PoolAllocate(sizeof(GlyphStore)));
  if (store == nullptr) {
    TheBootServices->FreePool(instance);
    return EFI_OUT_OF_RESOURCES;
  }
  GlyphStoreInitialize(store);
  instance->Signature = HII_SERVICE_SIGNATURE;
  instance->Glyphs = store;
  instance->FirstHandleEntry = nullptr;
  instance->Hii = kHiiMembers;

  EFI_HANDLE handle = nullptr;
  EFI_STATUS status =
      TheBootServices->InstallProtocolInterface(&handle, &EFI_HII_PROTOCOL_GUID, EFI_NATIVE_INTERFACE, &instance->Hii);
  if (EFI_ERROR(status)) {
    TheBootServices->FreePool(store);
    TheBootServices->FreePool(instance);
  }
  return status;
}
