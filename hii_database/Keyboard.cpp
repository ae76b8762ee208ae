// Keyboard layouts: the first keyboard pack ever registered fills FirstKeyLayout for good; each
// later one replaces LatestKeyLayout. No member hands the tables out.
#include "HiiDatabase.h"
#include "PackFormat.h"

// Takes a keyboard pack that ValidateKeyboardPack accepted (at most 105 descriptors, every key
// number below 106).
void MergeKeyboardPack(GlyphStore* store, const UINT8* keyboardPack) {
  const auto* keyboard = reinterpret_cast<const EFI_HII_KEYBOARD_PACK*>(keyboardPack);
  UINT32 count = keyboard->DescriptorCount;
  if (count == 0) {
    TheBootServices->SetMem(store->LatestKeyLayout, sizeof(store->LatestKeyLayout), 0);
    return;
  }
  EFI_KEY_DESCRIPTOR* table = store->FirstKeyLayoutLoaded ? store->LatestKeyLayout : store->FirstKeyLayout;
  TheBootServices->SetMem(table, sizeof(store->LatestKeyLayout), 0);
  const EFI_KEY_DESCRIPTOR* descriptors = keyboard->Descriptor;
  for (UINT32 i = 0; i < count; ++i) {
    UINT32 key = descriptors[i].Key & 0xFFFF;
    if (key < kKeyNumberCount) table[key] = descriptors[i];
  }
  store->FirstKeyLayoutLoaded = TRUE;
}

// Hands nothing out: returns EFI_SUCCESS and leaves both outputs as they were.
EFI_STATUS EFIAPI HiiGetKeyboardLayout(EFI_HII_PROTOCOL* This, UINT16* DescriptorCount,
                                       EFI_KEY_DESCRIPTOR* Descriptor) {
  return EFI_SUCCESS;
}
