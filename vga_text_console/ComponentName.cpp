// The console's component names: the driver has an English name; controllers have none.
#include "VgaTextConsole.h"

namespace {
constinit CHAR8 EnglishCode[] = "eng";
constinit CHAR16 DriverNameEnglish[] = u"VGA Class Driver";
constinit NameTableEntry DriverNameTable[] = {
    {EnglishCode, DriverNameEnglish},
    {nullptr, nullptr},
};
}  // namespace

EFI_STATUS EFIAPI VgaGetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, CHAR8* Language, CHAR16** DriverName) {
  return LibLookupName(Language, EnglishCode, DriverNameTable, DriverName);
}

// The console is the controller itself, so it gives no controller or child names.
EFI_STATUS EFIAPI VgaGetControllerName(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                       EFI_HANDLE ChildHandle, CHAR8* Language, CHAR16** ControllerName) {
  return EFI_UNSUPPORTED;
}
