/*
 * Collects HOB records as separate byte vectors and joins them into one contiguous list on demand.
 * The Add methods and Clear change only records_; nothing reaches the configuration table until
 * Publish rebuilds image_ from them. Publish therefore has to be called again after any later
 * change.
 */
#include "platform/providers/HobList.h"

#include <cstring>

#include "platform/core/Platform.h"

namespace fwp {

HobList::HobList(Platform& platform) : platform_(platform) {}

void HobList::AddDefaultMemory() {
  constexpr UINT32 kTested = 0x07 | 0x100 | 0x200 | 0x400;  // present, initialized, tested, cacheable kinds
  AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kTested, 0, 0xA0000);
  // This range ends at 0x20000000, the memory top that Publish writes into the hand-off table; the
  // two have to change together.
  AddResource(EFI_RESOURCE_SYSTEM_MEMORY, kTested, 0x100000, 0x1FF00000);
}

void HobList::AddResource(UINT32 type, UINT32 attributes, EFI_PHYSICAL_ADDRESS start, UINT64 length) {
  EFI_HOB_RESOURCE_DESCRIPTOR r{};
  r.Header = {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, sizeof r, 0};
  r.ResourceType = type;
  r.ResourceAttribute = attributes;
  r.PhysicalStart = start;
  r.ResourceLength = length;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&r);
  records_.emplace_back(b, b + sizeof r);
}

void HobList::AddGuid(const EFI_GUID& name, const std::vector<uint8_t>& data) {
  // The length is rounded up to a multiple of 8 so that the next record starts aligned. With the
  // 24-byte header, 5 bytes of data make 29, stored as 32 with three zero bytes behind; a reader
  // sees the padded length.
  size_t length = (sizeof(EFI_HOB_GUID_TYPE) + data.size() + 7) & ~size_t{7};
  std::vector<uint8_t> record(length, 0);
  EFI_HOB_GUID_TYPE header{{EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(length), 0}, name};
  std::memcpy(record.data(), &header, sizeof header);
  std::memcpy(record.data() + sizeof header, data.data(), data.size());
  records_.push_back(std::move(record));
}

void HobList::AddRaw(const std::vector<uint8_t>& record) { records_.push_back(record); }

void HobList::Clear() { records_.clear(); }

void HobList::Publish() {
  size_t total = sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + sizeof(EFI_HOB_GENERIC_HEADER);
  for (auto& r : records_) total += r.size();
  // This can move the buffer, so pointers from an earlier Data() or Publish must not be used
  // afterwards.
  image_.assign(total, 0);
  EFI_HOB_HANDOFF_INFO_TABLE phit{};
  phit.Header = {EFI_HOB_TYPE_HANDOFF, sizeof phit, 0};
  phit.Version = 9;
  phit.EfiMemoryTop = 0x20000000;
  phit.EfiMemoryBottom = 0x100000;
  phit.EfiFreeMemoryTop = 0x20000000;
  phit.EfiFreeMemoryBottom = 0x200000;
  size_t at = 0;
  auto put = [&](const void* p, size_t n) {
    std::memcpy(image_.data() + at, p, n);
    at += n;
  };
  put(&phit, sizeof phit);
  for (auto& r : records_) put(r.data(), r.size());
  EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof end, 0};
  put(&end, sizeof end);
  auto* published = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(image_.data());
  // Points at the end marker itself, not past it, and depends on the address image_ has now.
  published->EfiEndOfHobList = reinterpret_cast<uintptr_t>(image_.data()) + total - sizeof end;
  platform_.InstallConfigurationTable(&EFI_HOB_LIST_GUID, image_.data());
}

}  // namespace fwp
