// GetDefaultImage: the default contents of every variable a form set uses, as one pool block of
// variable pack list nodes, each followed by its variable pack. A variable's image is its
// override variable when one of the exact size exists; otherwise its current value with the
// IFR's defaults laid over it.
#include "HiiDatabase.h"
#include "PackFormat.h"

namespace {

constexpr UINT32 kNodeBytes = sizeof(EFI_HII_VARIABLE_PACK_LIST);
constexpr UINT32 kSetupRoomBytes = kNodeBytes + sizeof(EFI_HII_VARIABLE_PACK) + sizeof(u"Setup");  // 48
static_assert(kSetupRoomBytes == 48);

// A variable the image covers, as a variable store operation would declare it.
struct VariableDeclaration {
  EFI_GUID Guid;
  UINT16 VarId;
  UINT16 Size;
  CHAR16 Name[kMaxVariableNameChars];
  UINT32 NameChars;
};

// Writes an answer of `width` bytes at `questionId`: the 16-bit value's low bytes, zeros above
// the second. An answer that does not lie inside the variable is not written.
void WriteAnswer(UINT8* data, UINT32 size, UINT16 questionId, UINT8 width, UINT16 value) {
  if (static_cast<UINT32>(questionId) + width > size) return;
  for (UINT32 k = 0; k < width; ++k) data[questionId + k] = k < 2 ? static_cast<UINT8>(value >> (8 * k)) : 0;
}

// Lays the IFR defaults for variable `varId` over `data`, walking from the form set operation at
// `formSetOffset` to END_FORM_SET with the current variable id starting at 0.
void ApplyIfrDefaults(const UINT8* ifr, UINT32 formSetOffset, UINT16 varId, UINT8 maskBit, UINT8* data, UINT32 size) {
  UINT16 current = 0;
  IfrWalker walk(ifr, formSetOffset);
  while (walk.Current() != nullptr) {
    const UINT8* op = walk.Current();
    UINT8 code = walk.OpCode();
    if (code == EFI_IFR_VARSTORE_SELECT_OP) {
      current = reinterpret_cast<const EFI_IFR_VARSTORE_SELECT*>(op)->VarId;
    } else if (current == varId && code == EFI_IFR_ONE_OF_OP) {
      const auto* oneOf = reinterpret_cast<const EFI_IFR_ONE_OF*>(op);
      walk.Next();
      if (walk.Current() == nullptr || walk.OpCode() != EFI_IFR_ONE_OF_OPTION_OP) continue;  // no options
      WriteAnswer(data, size, oneOf->QuestionId, oneOf->Width,
                  reinterpret_cast<const EFI_IFR_ONE_OF_OPTION*>(walk.Current())->Value);
      bool flagged = false;
      for (; walk.Current() != nullptr && walk.OpCode() == EFI_IFR_ONE_OF_OPTION_OP; walk.Next()) {
        const auto* option = reinterpret_cast<const EFI_IFR_ONE_OF_OPTION*>(walk.Current());
        if ((option->Flags & maskBit) != 0) {
          WriteAnswer(data, size, oneOf->QuestionId, oneOf->Width, option->Value);
          flagged = true;
          break;
        }
      }
      // Resume after the flagged option, or else after the operation that closes the options
      // (an END_FORM_SET there still ends the walk).
      if (walk.Current() != nullptr && (flagged || walk.OpCode() != EFI_IFR_END_FORM_SET_OP)) walk.Next();
      continue;
    } else if (current == varId && code == EFI_IFR_CHECKBOX_OP) {
      const auto* checkbox = reinterpret_cast<const EFI_IFR_CHECKBOX*>(op);
      if ((checkbox->Flags & maskBit) != 0 && checkbox->QuestionId < size) data[checkbox->QuestionId] = 1;
    } else if (current == varId && code == EFI_IFR_NUMERIC_OP) {
      const auto* numeric = reinterpret_cast<const EFI_IFR_NUMERIC*>(op);
      WriteAnswer(data, size, numeric->QuestionId, numeric->Width, numeric->Default);
    }
    walk.Next();
  }
}

// Fills one variable's image: the override variable of exactly its size, else its current value
// (through the form set's callback interface when it names one, else GetVariable) with the IFR
// defaults over it. Anything that cannot be read leaves zeros.
void FillVariableDefaults(UINT8* data, const UINT8* ifr, UINT32 formSetOffset, const VariableDeclaration& variable,
                          UINTN mask) {
  const auto* formSet = reinterpret_cast<const EFI_IFR_FORM_SET*>(ifr + formSetOffset);
  const CHAR16* suffix = mask == EFI_IFR_DEFAULT_MASK_MANUFACTURING ? u"ManufacturingOverride" : u"DefaultOverride";
  CHAR16 overrideName[kMaxVariableNameChars + 24];
  WideStrCopy(overrideName, variable.Name);
  WideStrAppend(overrideName, suffix);
  EFI_GUID guid = variable.Guid;
  if (ReadExactVariable(overrideName, &guid, variable.Size, data) == EFI_SUCCESS) return;

  CHAR16 name[kMaxVariableNameChars];
  WideStrCopy(name, variable.Name);
  EFI_FORM_CALLBACK_PROTOCOL* callback = FormCallbackLookup(formSet->CallbackHandle);
  if (callback != nullptr && callback->NvRead != nullptr) {
    UINTN size = 0;
    if (callback->NvRead(callback, name, &guid, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL &&
        size == variable.Size) {
      callback->NvRead(callback, name, &guid, nullptr, &size, data);
    }
  } else {
    ReadExactVariable(name, &guid, variable.Size, data);
  }
  UINT8 maskBit = mask == EFI_IFR_DEFAULT_MASK_MANUFACTURING ? EFI_IFR_FLAG_MANUFACTURING : EFI_IFR_FLAG_DEFAULT;
  ApplyIfrDefaults(ifr, formSetOffset, variable.VarId, maskBit, data, variable.Size);
}

// Writes the node and variable pack of one variable at `at`; returns where the next node goes.
UINT8* WriteVariableNode(UINT8* at, const UINT8* ifr, UINT32 formSetOffset, const VariableDeclaration& variable,
                         UINTN mask) {
  UINT8* packBytes = at + kNodeBytes;
  WriteU32(at + offsetof(EFI_HII_VARIABLE_PACK_LIST, VariablePack), reinterpret_cast<UINTN>(packBytes));
  UINT8* data =
      WriteVariablePackHeader(packBytes, &variable.Guid, variable.VarId, variable.Name, variable.NameChars, variable.Size);
  FillVariableDefaults(data, ifr, formSetOffset, variable, mask);
  UINT8* next = data + variable.Size;
  WriteU32(at + offsetof(EFI_HII_VARIABLE_PACK_LIST, NextVariablePack), reinterpret_cast<UINTN>(next));
  return next;
}

void DeclareStore(const EFI_IFR_VARSTORE* store, VariableDeclaration* variable) {
  variable->Guid = store->Guid;
  variable->VarId = store->VarId;
  variable->Size = store->Size;
  variable->NameChars = WidenVariableName(store, variable->Name);
}

}  // namespace

// A mask of EFI_IFR_FLAG_MANUFACTURING asks for manufacturing defaults, any other for standard
// ones. The variables: "Setup" first when the form set has NvDataSize, then every variable store
// in IFR order. EFI_NOT_FOUND when there is none. The list is one pool block the caller frees.
EFI_STATUS EFIAPI HiiGetDefaultImage(EFI_HII_PROTOCOL* This, EFI_HII_HANDLE Handle, UINTN DefaultMask,
                                     EFI_HII_VARIABLE_PACK_LIST** VariablePackList) {
  if (This == nullptr || VariablePackList == nullptr) return EFI_INVALID_PARAMETER;
  PackageRecord* record = HandleRecord(This, Handle);
  if (record == nullptr) return EFI_INVALID_PARAMETER;
  const EFI_IFR_FORM_SET* formSet = RecordFormSet(record);
  if (formSet == nullptr) return EFI_NOT_FOUND;
  const UINT8* ifr = record->Ifr();
  UINT32 formSetOffset = static_cast<UINT32>(reinterpret_cast<const UINT8*>(formSet) - ifr);

  // Every variable adds room (a walked store has a Length of at least 23), so no room means no
  // variable.
  UINT64 room = formSet->NvDataSize != 0 ? kSetupRoomBytes + formSet->NvDataSize : 0;
  for (IfrWalker walk(ifr); walk.Current() != nullptr; walk.Next()) {
    if (walk.OpCode() != EFI_IFR_VARSTORE_OP) continue;
    const auto* store = reinterpret_cast<const EFI_IFR_VARSTORE*>(walk.Current());
    room += store->Size + 2 * store->Header.Length - 8;
  }
  if (room == 0) return EFI_NOT_FOUND;
  if (room > kMaxDatabaseBytes) return EFI_OUT_OF_RESOURCES;
  auto* block = static_cast<UINT8*>(PoolAllocateZeroed(static_cast<UINTN>(room)));
  if (block == nullptr) return EFI_OUT_OF_RESOURCES;

  VariableDeclaration variable;
  UINT8* at = block;
  UINT8* lastNode = nullptr;
  if (formSet->NvDataSize != 0) {
    variable.Guid = formSet->Guid;
    variable.VarId = 0;
    variable.Size = formSet->NvDataSize;
    WideStrCopy(variable.Name, u"Setup");
    variable.NameChars = 5;
    lastNode = at;
    at = WriteVariableNode(at, ifr, formSetOffset, variable, DefaultMask);
  }
  for (IfrWalker walk(ifr); walk.Current() != nullptr; walk.Next()) {
    if (walk.OpCode() != EFI_IFR_VARSTORE_OP) continue;
    DeclareStore(reinterpret_cast<const EFI_IFR_VARSTORE*>(walk.Current()), &variable);
    lastNode = at;
    at = WriteVariableNode(at, ifr, formSetOffset, variable, DefaultMask);
  }
  WriteU32(lastNode + offsetof(EFI_HII_VARIABLE_PACK_LIST, NextVariablePack), 0);
  *VariablePackList = reinterpret_cast<EFI_HII_VARIABLE_PACK_LIST*>(block);
  return EFI_SUCCESS;
}
