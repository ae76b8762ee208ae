// Component names: the driver's own name, and each child's name after its terminal kind.
#include "DriverBinding.h"

namespace {

// The null pair ends the table; entries for further languages go before it.
NameTableEntry kDriverNameTable[] = {
    {const_cast<CHAR8*>("eng"), const_cast<CHAR16*>(u"Serial Terminal Driver")},
    {nullptr, nullptr},
};

}  // namespace

EFI_STATUS EFIAPI TerminalGetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, CHAR8* Language, CHAR16** DriverName) {
  return LibLookupName(Language, "eng", kDriverNameTable, DriverName);
}

EFI_STATUS EFIAPI TerminalGetControllerName(EFI_COMPONENT_NAME_PROTOCOL* This, EFI_HANDLE ControllerHandle,
                                            EFI_HANDLE ChildHandle, CHAR8* Language, CHAR16** ControllerName) {
  // Names are given to children only, so a query about the controller itself is unsupported.
  if (ChildHandle == nullptr) return EFI_UNSUPPORTED;
  TerminalContext* context = TerminalOfChild(ChildHandle);
  // A handle that TerminalOfChild cannot match to a terminal has no name table to search.
  if (context == nullptr) return EFI_UNSUPPORTED;
  // The names come from the child's own context, so each terminal can answer with a different one.
  return LibLookupName(Language, "eng", context->NameTable, ControllerName);
}
