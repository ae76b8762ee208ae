/*
 * Models the lock state of the legacy region as one open flag per section of kGranularity bytes.
 * Lock, BootLock and UnLock all go through Apply, which logs the call and sets the flags; Unlocked
 * reads them back, and the legacy BIOS asks it before handing out memory. Decode is logged but
 * changes no flag.
 */
#include "platform/providers/acpi/LegacyRegionStandIn.h"

#include "platform/core/Platform.h"

namespace fwp {

LegacyRegionStandIn::LegacyRegionStandIn() {
  record_.protocol = {Decode, Lock, BootLock, UnLock};
  record_.owner = this;
}

EFI_STATUS LegacyRegionStandIn::Install(Platform& platform) {
  return platform.Protocols().Install(&handle_, &EFI_LEGACY_REGION_PROTOCOL_GUID, &record_.protocol);
}

LegacyRegionStandIn* LegacyRegionStandIn::From(EFI_LEGACY_REGION_PROTOCOL* This) {
  // The cast holds only while protocol is the first member of Record.
  return reinterpret_cast<Record*>(This)->owner;
}

bool LegacyRegionStandIn::Unlocked(UINT32 start, UINT32 length) const {
  if (length == 0) return true;
  // The sum is made in 64 bits so that a large length cannot wrap round and pass as in range.
  if (start < kRegionBase || start + static_cast<uint64_t>(length) > kRegionEnd) return false;
  // The last section is found from the range's last byte, start + length - 1, so a range ending
  // exactly on a section boundary does not touch the next one. One locked section is enough to
  // fail the range.
  for (UINT32 s = (start - kRegionBase) / kGranularity; s <= (start + length - 1 - kRegionBase) / kGranularity; ++s) {
    if (!open_[s]) return false;
  }
  return true;
}

EFI_STATUS LegacyRegionStandIn::Apply(const char* member, UINT32 start, UINT32 length, UINT32* granularity,
                                      bool open) {
  // Logged before the range check, so rejected calls appear in the list as well.
  calls_.push_back({member, start, length, granularity != nullptr});
  // A zero length is an error here, although Unlocked answers true for it. A rejected call leaves
  // both the flags and the caller's granularity untouched.
  if (start < kRegionBase || start + static_cast<uint64_t>(length) > kRegionEnd || length == 0) {
    return EFI_INVALID_PARAMETER;
  }
  for (UINT32 s = (start - kRegionBase) / kGranularity; s <= (start + length - 1 - kRegionBase) / kGranularity; ++s) {
    // Whole sections change even when the range covers only part of one, so locking a single byte
    // also locks its neighbours in that section.
    open_[s] = open;
  }
  if (granularity != nullptr) *granularity = kGranularity;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyRegionStandIn::Decode(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length,
                                              BOOLEAN* On) {
  // On is not written, and the range is not checked.
  From(This)->calls_.push_back({"Decode", Start, Length, false});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LegacyRegionStandIn::Lock(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length,
                                            UINT32* Granularity) {
  return From(This)->Apply("Lock", Start, Length, Granularity, false);
}

EFI_STATUS EFIAPI LegacyRegionStandIn::BootLock(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length,
                                                UINT32* Granularity) {
  // Has the same effect as Lock: a later UnLock opens the range again.
  return From(This)->Apply("BootLock", Start, Length, Granularity, false);
}

EFI_STATUS EFIAPI LegacyRegionStandIn::UnLock(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length,
                                              UINT32* Granularity) {
  return From(This)->Apply("UnLock", Start, Length, Granularity, true);
}

}  // namespace fwp
