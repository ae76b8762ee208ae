// The platform's legacy region protocol: opens (UnLock) and closes (Lock, BootLock) the shadow
// RAM of 0xC0000-0xFFFFF for writing. Every call is recorded; the state of the 0xE0000-0xFFFFF
// region is kept so that the legacy BIOS stand-in can refuse to write while it is locked.
#pragma once

#include <string>
#include <vector>

#include "protocols/LegacyRegion.h"

namespace fwp {

class Platform;

struct LegacyRegionCall {
  std::string member;  // "Decode", "Lock", "BootLock", "UnLock"
  UINT32 start;
  UINT32 length;
  bool granularityAsked;
  bool operator==(const LegacyRegionCall&) const = default;
};

class LegacyRegionStandIn {
 public:
  LegacyRegionStandIn();
  // Installs the protocol on a new handle.
  EFI_STATUS Install(Platform& platform);
  EFI_LEGACY_REGION_PROTOCOL* Protocol() { return &record_.protocol; }

  const std::vector<LegacyRegionCall>& Calls() const { return calls_; }
  // True when every byte of [start, start + length) is open for writing.
  bool Unlocked(UINT32 start, UINT32 length) const;

 private:
  struct Record {
    EFI_LEGACY_REGION_PROTOCOL protocol;
    LegacyRegionStandIn* owner;
  };
  static LegacyRegionStandIn* From(EFI_LEGACY_REGION_PROTOCOL* This);
  static EFI_STATUS EFIAPI Decode(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length, BOOLEAN* On);
  static EFI_STATUS EFIAPI Lock(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length, UINT32* Granularity);
  static EFI_STATUS EFIAPI BootLock(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length,
                                    UINT32* Granularity);
  static EFI_STATUS EFIAPI UnLock(EFI_LEGACY_REGION_PROTOCOL* This, UINT32 Start, UINT32 Length, UINT32* Granularity);
  EFI_STATUS Apply(const char* member, UINT32 start, UINT32 length, UINT32* granularity, bool open);

  static constexpr UINT32 kRegionBase = 0xC0000;
  static constexpr UINT32 kRegionEnd = 0x100000;
  static constexpr UINT32 kGranularity = 0x4000;  // 16 KB shadow segments
  static constexpr size_t kSegments = (kRegionEnd - kRegionBase) / kGranularity;

  Record record_;
  EFI_HANDLE handle_ = nullptr;
  std::vector<LegacyRegionCall> calls_;
  bool open_[kSegments] = {};
};

}  // namespace fwp
