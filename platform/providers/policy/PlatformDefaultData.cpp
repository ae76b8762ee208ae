/*
 * Serves blocks of default data by identifier through a protocol interface whose callbacks recover
 * their object from the interface pointer. SetBlock fills the map that GetDefaultData reads, and a
 * caller gets a pointer into the stored block rather than a copy, so what it writes there shows up
 * in Block. A request with valid arguments is logged before a configured failure or an absent
 * block can end it.
 */
#include "platform/providers/policy/PlatformDefaultData.h"

#include <cstring>

#include "platform/core/Platform.h"

namespace fwp {

PlatformDefaultData::PlatformDefaultData() {
  static const DEFAULT_DATA_PROVIDER_OPERATIONS operations = {GetRevision, GetDefaultData};
  interface_.protocol.Operations = &operations;
  interface_.magic = kMagic;
  interface_.self = this;
}

void PlatformDefaultData::SetBlock(UINT32 identifier, const std::vector<uint8_t>& bytes) {
  auto it = blocks_.find(identifier);
  // Copying into the existing vector keeps the pointers that GetDefaultData handed out usable;
  // assigning a block of another size may move the storage.
  if (it != blocks_.end() && it->second.size() == bytes.size()) {
    std::memcpy(it->second.data(), bytes.data(), bytes.size());
    return;
  }
  blocks_[identifier] = bytes;
}

std::vector<uint8_t>* PlatformDefaultData::Block(UINT32 identifier) {
  auto it = blocks_.find(identifier);
  return it == blocks_.end() ? nullptr : &it->second;
}

const std::vector<uint8_t>* PlatformDefaultData::Block(UINT32 identifier) const {
  auto it = blocks_.find(identifier);
  return it == blocks_.end() ? nullptr : &it->second;
}

EFI_STATUS PlatformDefaultData::Install(Platform& platform) {
  return platform.Protocols().Install(&handle_, &DEFAULT_DATA_PROVIDER_PROTOCOL_GUID, Protocol());
}

PlatformDefaultData* PlatformDefaultData::FromProtocol(DEFAULT_DATA_PROVIDER_PROTOCOL* protocol) {
  auto* record = reinterpret_cast<Interface*>(protocol);
  return record != nullptr && record->magic == kMagic ? record->self : nullptr;
}

EFI_STATUS EFIAPI PlatformDefaultData::GetRevision(DEFAULT_DATA_PROVIDER_PROTOCOL* This, UINT32* Revision) {
  if (Revision == nullptr) return EFI_INVALID_PARAMETER;
  *Revision = kRevision;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI PlatformDefaultData::GetDefaultData(DEFAULT_DATA_PROVIDER_PROTOCOL* This, UINT32 Identifier,
                                                      UINTN* Size, VOID** Data) {
  PlatformDefaultData* self = FromProtocol(This);
  if (self == nullptr || Size == nullptr || Data == nullptr) return EFI_INVALID_PARAMETER;
  self->requests_.push_back(Identifier);
  if (auto f = self->failures_.find(Identifier); f != self->failures_.end()) return f->second;
  std::vector<uint8_t>* block = self->Block(Identifier);
  // An empty block counts as absent, and *Size and *Data stay untouched on this path.
  if (block == nullptr || block->empty()) return EFI_NOT_FOUND;
  *Size = static_cast<UINTN>(block->size());
  *Data = block->data();
  return EFI_SUCCESS;
}

}  // namespace fwp
