// EnglishCollation: joins the platform's fonts and languages to the HII database, then installs
// the English Unicode collation protocol unless the registration returned an error. That status
// is the last provider's NewPack result (or the error that stopped the walk), so a failed NewPack
// of an earlier provider does not keep the collation protocol out.
#include "EnglishCollation.h"

EFI_DRIVER_ENTRY_POINT EFI_STATUS DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  LibInitialize(ImageHandle, SystemTable);
  EFI_STATUS status = RegisterFontsAndLanguages();
  if (EFI_ERROR(status)) return status;
  return CollationSetup();
}
