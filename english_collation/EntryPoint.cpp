// EnglishCollation: joins the platform's fonts and languages to the HII database, and only when
// that worked installs the English Unicode collation protocol.
#include "EnglishCollation.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  EFI_STATUS status = RegisterFontsAndLanguages();
  if (EFI_ERROR(status)) return status;
  return CollationSetup();
}
