// MemoryConfigSaver: copies the memory configuration HOB into the "MemoryConfig" variable once.
#pragma once

#include "lib/DriverSupportLib.h"

// OEM error status (both top bits set, code 1): the image ran once and asks to be unloaded.
inline constexpr EFI_STATUS MEMORY_CONFIG_SAVER_RAN_ONCE = EFI_ERROR_BIT | 0x40000000u | 1;
static_assert(MEMORY_CONFIG_SAVER_RAN_ONCE == 0xC0000001u);

inline constexpr UINT32 MEMORY_CONFIG_ATTRIBUTES = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

// The data of the first GUID-extension HOB named `guid` in the HOB list at `list`.
// The walk starts at the list head, which must be the hand-off table; it stays inside the list
// as that table bounds it (EfiEndOfHobList, the address of the end record) and stops, finding
// nothing, at the end record or at the first record whose HobLength is shorter than its header
// or runs past the list's end. EFI_NOT_FOUND then; EFI_VOLUME_CORRUPTED when the list has no
// usable hand-off table.
EFI_STATUS HobFindGuidWithinList(const VOID* list, const EFI_GUID* guid, VOID** data, UINTN* size);
