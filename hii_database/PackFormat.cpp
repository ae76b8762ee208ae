// Bounded readers and validators of packs: see PackFormat.h.
#include "PackFormat.h"

#include "HiiDatabase.h"

// Gives the shortest length an operation may state, so that IfrOperationValid can reject one too
// short for its fixed fields. Cases using offsetof stop at the last field that must be present, so
// an operation ending there still passes. Unlisted opcodes need only their header.
UINT32 IfrMinimumLength(UINT8 opCode) {
  switch (opCode) {
    case EFI_IFR_FORM_SET_OP:
      return sizeof(EFI_IFR_FORM_SET);
    case EFI_IFR_VARSTORE_OP:
      return sizeof(EFI_IFR_VARSTORE) + 1;  // at least the name's terminating 0
    case EFI_IFR_VARSTORE_SELECT_OP:
      return sizeof(EFI_IFR_VARSTORE_SELECT);
    case EFI_IFR_FORM_OP:
      return sizeof(EFI_IFR_FORM);
    case EFI_IFR_ONE_OF_OP:
      return offsetof(EFI_IFR_ONE_OF, Width) + 1;
    case EFI_IFR_ONE_OF_OPTION_OP:
      return offsetof(EFI_IFR_ONE_OF_OPTION, Flags) + 1;
    case EFI_IFR_CHECKBOX_OP:
      return offsetof(EFI_IFR_CHECKBOX, Flags) + 1;
    case EFI_IFR_NUMERIC_OP:
      return offsetof(EFI_IFR_NUMERIC, Default) + 2;
    case EFI_IFR_LABEL_OP:
      return sizeof(EFI_IFR_LABEL);
    default:
      return sizeof(EFI_IFR_OP_HEADER);
  }
}

// Checks one operation against the bytes left in its pack. The header must fit before op[1], the
// stated length, may be read.
bool IfrOperationValid(const UINT8* op, UINT32 available) {
  if (available < sizeof(EFI_IFR_OP_HEADER)) return false;
  UINT32 length = op[1];
  // The minimum is never below the header size, so a zero length fails here and ValidateIfrPack
  // moves forward on every pass.
  if (length > available || length < IfrMinimumLength(op[0])) return false;
  if (op[0] == EFI_IFR_VARSTORE_OP) {
    // The variable name must end inside its own operation; a 0 found in the next one doesn't
    // count.
    for (UINT32 i = sizeof(EFI_IFR_VARSTORE); i < length; ++i) {
      if (op[i] == 0) return true;
    }
    return false;
  }
  return true;
}

// Walks the operations from just past the pack header and accepts at the first END_FORM_SET,
// provided a form set came before it. Bytes after that point are not checked.
EFI_STATUS ValidateIfrPack(const UINT8* ifrPack) {
  UINT32 length = PackLength(ifrPack);
  if (length < sizeof(EFI_HII_IFR_PACK) + sizeof(EFI_IFR_END_FORM_SET)) return EFI_INVALID_PARAMETER;
  bool formSetSeen = false;
  UINT32 offset = sizeof(EFI_HII_IFR_PACK);
  while (offset < length) {
    const UINT8* op = ifrPack + offset;
    if (!IfrOperationValid(op, length - offset)) return EFI_INVALID_PARAMETER;
    if (op[0] == EFI_IFR_FORM_SET_OP) formSetSeen = true;
    if (op[0] == EFI_IFR_END_FORM_SET_OP) return formSetSeen ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
    offset += op[1];
  }
  return EFI_INVALID_PARAMETER;  // no END_FORM_SET inside the pack
}

const EFI_IFR_FORM_SET* FirstFormSet(const UINT8* ifrPack) {
  for (IfrWalker walk(ifrPack); walk.Current() != nullptr; walk.Next()) {
    if (walk.OpCode() == EFI_IFR_FORM_SET_OP) return reinterpret_cast<const EFI_IFR_FORM_SET*>(walk.Current());
  }
  return nullptr;
}

// Counts the CHAR16s before the 0 and stays within `length`. An offset past the end gives 0
// characters, unterminated.
UINT32 PackStringLength(const UINT8* pack, UINT32 length, UINT32 offset, bool* terminated) {
  *terminated = false;
  if (offset > length) return 0;
  UINT32 chars = 0;
  // Needs room for a whole character: with length 10 and offset 5, two characters fit and the odd
  // last byte is never read.
  while (length - offset >= 2 * chars + 2) {
    if (PackChar(pack, offset, chars) == 0) {
      *terminated = true;
      return chars;
    }
    ++chars;
  }
  return chars;
}

EFI_STATUS ValidateStringPack(const UINT8* pack) {
  UINT32 length = PackLength(pack);
  if (length < sizeof(EFI_HII_STRING_PACK) || PackType(pack) != EFI_HII_STRING) return EFI_INVALID_PARAMETER;
  UINT32 count = StringPackCount(pack);
  // Dividing instead of multiplying keeps a huge count from wrapping. A 30-byte pack has 8 bytes
  // after its header, so at most 2 four-byte string pointers.
  if (count > (length - sizeof(EFI_HII_STRING_PACK)) / 4) return EFI_INVALID_PARAMETER;
  bool terminated = false;
  for (UINT32 token = 0; token < count; ++token) {
    PackStringLength(pack, length, StringPointer(pack, token), &terminated);
    if (!terminated) return EFI_INVALID_PARAMETER;
  }
  UINT32 languageChars = PackStringLength(pack, length, LanguageNameOffset(pack), &terminated);
  if (!terminated || languageChars < kLanguageCodeChars) return EFI_INVALID_PARAMETER;
  return EFI_SUCCESS;
}

// Walks pack by pack to the one of length 0. `info` is written only on success, and its Count
// comes from the first pack alone.
EFI_STATUS MeasureStringPackList(const UINT8* list, StringListInfo* info) {
  UINT64 offset = 0;
  for (;;) {
    const UINT8* pack = list + offset;
    UINT32 length = PackLength(pack);
    if (length == 0) break;
    if (EFI_ERROR(ValidateStringPack(pack))) return EFI_INVALID_PARAMETER;
    offset += length;
    // Tested after each pack with the terminator included, so the final size stays within the
    // limit too.
    if (offset + sizeof(EFI_HII_STRING_PACK) > kMaxDatabaseBytes) return EFI_OUT_OF_RESOURCES;
  }
  if (offset == 0) return EFI_INVALID_PARAMETER;  // no pack before the terminator
  // Read only now: the first pack has been checked to hold its whole header.
  info->Count = StringPackCount(list);
  // Packs of 100 and 60 bytes give 182, the last 22 being the terminator.
  info->Size = static_cast<UINT32>(offset) + sizeof(EFI_HII_STRING_PACK);
  return EFI_SUCCESS;
}

EFI_STATUS ValidateFontPack(const UINT8* pack) {
  UINT32 length = PackLength(pack);
  if (length < sizeof(EFI_HII_FONT_PACK)) return EFI_INVALID_PARAMETER;
  const auto* font = reinterpret_cast<const EFI_HII_FONT_PACK*>(pack);
  // Two narrow glyphs and one wide need 88 bytes beyond the header; a longer pack is accepted.
  UINT32 needed = sizeof(EFI_HII_FONT_PACK) + sizeof(EFI_NARROW_GLYPH) * font->NumberOfNarrowGlyphs +
                  sizeof(EFI_WIDE_GLYPH) * font->NumberOfWideGlyphs;  // at most about 4.3 MB
  return needed <= length ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS ValidateKeyboardPack(const UINT8* pack) {
  if (PackLength(pack) < sizeof(EFI_HII_KEYBOARD_PACK)) return EFI_INVALID_PARAMETER;
  const auto* keyboard = reinterpret_cast<const EFI_HII_KEYBOARD_PACK*>(pack);
  UINT32 count = keyboard->DescriptorCount;
  if (count > kMaxKeyDescriptors) return EFI_INVALID_PARAMETER;
  // An empty layout passes before the pointer test, so its Descriptor may be null;
  // MergeKeyboardPack then clears the latest layout.
  if (count == 0) return EFI_SUCCESS;
  const EFI_KEY_DESCRIPTOR* descriptors = keyboard->Descriptor;
  if (descriptors == nullptr) return EFI_INVALID_PARAMETER;
  for (UINT32 i = 0; i < count; ++i) {
    // Only the low 16 bits are the key number, the same part MergeKeyboardPack uses as its table
    // index.
    if ((descriptors[i].Key & 0xFFFF) >= kKeyNumberCount) return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}
