// The source table's 4-byte entries become 3-byte entries for legacy code. Only whole entries
// within the source's own size are read: a size that is not a multiple of 4 drops the partial
// entry at its end.
#include "KeyTableHandoff.h"

void ConvertHandoffTable(const UINT8* source, UINTN destination, UINTN size) {
  UINTN bytes = size < HANDOFF_SOURCE_MAX_BYTES ? size : HANDOFF_SOURCE_MAX_BYTES;
  UINTN entries = bytes / sizeof(HANDOFF_SOURCE_ENTRY);
  UINTN at = destination;
  for (UINTN i = 0; i < entries; ++i) {
    const auto* entry = reinterpret_cast<const HANDOFF_SOURCE_ENTRY*>(source + i * sizeof(HANDOFF_SOURCE_ENTRY));
    MmioWrite8(at++, entry->Code);
    MmioWrite8(at++, static_cast<UINT8>(entry->Flags & HANDOFF_FLAGS_MASK));
    MmioWrite8(at++, 0);
  }
  for (UINT32 i = 0; i < LEGACY_KEY_TABLE_ENTRY_SIZE; ++i) MmioWrite8(at++, 0);
}
