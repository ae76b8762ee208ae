// Reading the variables a form set declares: through the form set's callback interface when it
// names one, else through GetVariable; and the variable pack header both outputs use.
#include "HiiDatabase.h"
#include "PackFormat.h"

// The interface of EFI_FORM_CALLBACK_PROTOCOL on the handle in the low 32 bits of a form set's
// CallbackHandle; null when the field is 0 or the handle does not carry it.
EFI_FORM_CALLBACK_PROTOCOL* FormCallbackLookup(UINT64 callbackHandle) {
  UINTN handle = static_cast<UINTN>(callbackHandle & 0xFFFFFFFFu);
  if (handle == 0) return nullptr;
  VOID* interface = nullptr;
  EFI_STATUS status = TheBootServices->HandleProtocol(reinterpret_cast<EFI_HANDLE>(handle),
                                                      &EFI_FORM_CALLBACK_PROTOCOL_GUID, &interface);
  return EFI_ERROR(status) ? nullptr : static_cast<EFI_FORM_CALLBACK_PROTOCOL*>(interface);
}

// EFI_NOT_FOUND when the variable cannot be sized, EFI_LOAD_ERROR when its size is not `size`,
// else EFI_SUCCESS with its bytes in `buffer`.
EFI_STATUS ReadExactVariable(const CHAR16* name, const EFI_GUID* guid, UINTN size, VOID* buffer) {
  UINTN actual = 0;
  EFI_STATUS status = TheRuntimeServices->GetVariable(name, guid, nullptr, &actual, nullptr);
  if (status != EFI_BUFFER_TOO_SMALL) return EFI_NOT_FOUND;
  if (actual != size) return EFI_LOAD_ERROR;
  TheRuntimeServices->GetVariable(name, guid, nullptr, &actual, buffer);
  return EFI_SUCCESS;
}

// The store's 8-bit name up to its 0 (which lies inside the operation), widened, 0-terminated.
UINT32 WidenVariableName(const EFI_IFR_VARSTORE* store, CHAR16* name) {
  const UINT8* bytes = reinterpret_cast<const UINT8*>(store) + sizeof(EFI_IFR_VARSTORE);
  UINT32 limit = store->Header.Length - sizeof(EFI_IFR_VARSTORE);
  UINT32 chars = 0;
  while (chars < limit && chars + 1 < kMaxVariableNameChars && bytes[chars] != 0) {
    name[chars] = bytes[chars];
    ++chars;
  }
  name[chars] = 0;
  return chars;
}

UINT8* WriteVariablePackHeader(UINT8* out, const EFI_GUID* guid, UINT16 id, const CHAR16* name, UINT32 nameChars,
                               UINT32 dataSize) {
  auto* pack = reinterpret_cast<EFI_HII_VARIABLE_PACK*>(out);
  UINT32 nameBytes = 2 * (nameChars + 1);
  pack->Header.Length = sizeof(EFI_HII_VARIABLE_PACK) + nameBytes + dataSize;
  pack->Header.Type = EFI_HII_VARIABLE;
  pack->VariableGuid = *guid;
  pack->VariableNameLength = nameBytes;
  pack->VariableId = id;
  MemoryCopy(out + sizeof(EFI_HII_VARIABLE_PACK), name, nameBytes);
  return out + sizeof(EFI_HII_VARIABLE_PACK) + nameBytes;
}
