// The platform's default-data provider: blocks of defaults by identifier, each a writable block
// owned by the provider that stays valid for the provider's lifetime (identifier 4: the SMBIOS
// policy defaults). Tests can make an identifier fail and read back what was asked.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "protocols/DefaultDataProvider.h"

namespace fwp {

class Platform;

class PlatformDefaultData {
 public:
  static constexpr UINT32 kRevision = 0x00010000;

  PlatformDefaultData();
  PlatformDefaultData(const PlatformDefaultData&) = delete;
  PlatformDefaultData& operator=(const PlatformDefaultData&) = delete;

  // Sets (or replaces the contents of) the block of `identifier`. The block keeps its address
  // as long as its size does not change.
  void SetBlock(UINT32 identifier, const std::vector<uint8_t>& bytes);
  // The block of `identifier` as it is now (a driver may have written into it); null if none.
  std::vector<uint8_t>* Block(UINT32 identifier);
  const std::vector<uint8_t>* Block(UINT32 identifier) const;
  // GetDefaultData of `identifier` returns `status` from now on.
  void FailIdentifier(UINT32 identifier, EFI_STATUS status) { failures_[identifier] = status; }
  void ClearFailures() { failures_.clear(); }

  // Installs the protocol on a new handle of the platform.
  EFI_STATUS Install(Platform& platform);
  DEFAULT_DATA_PROVIDER_PROTOCOL* Protocol() { return &interface_.protocol; }
  // The provider behind an installed interface of this class (for reports).
  static PlatformDefaultData* FromProtocol(DEFAULT_DATA_PROVIDER_PROTOCOL* protocol);

  const std::vector<UINT32>& Requests() const { return requests_; }

 private:
  static EFI_STATUS EFIAPI GetRevision(DEFAULT_DATA_PROVIDER_PROTOCOL* This, UINT32* Revision);
  static EFI_STATUS EFIAPI GetDefaultData(DEFAULT_DATA_PROVIDER_PROTOCOL* This, UINT32 Identifier, UINTN* Size,
                                          VOID** Data);

  struct Interface {
    DEFAULT_DATA_PROVIDER_PROTOCOL protocol;  // first: the interface address is the record's
    uint32_t magic;
    PlatformDefaultData* self;
  };
  static constexpr uint32_t kMagic = 0x44666c74;  // "tlfD"

  Interface interface_{};
  std::map<UINT32, std::vector<uint8_t>> blocks_;
  std::map<UINT32, EFI_STATUS> failures_;
  std::vector<UINT32> requests_;
  EFI_HANDLE handle_ = nullptr;
};

}  // namespace fwp
