// Outside HOB lists through every walker: the library's span walk (HobListSpanOf and
// HobListRecordAt) and, over lists that walk cleanly to their end record, HobNextOfType and
// HobNextGuid, which must then visit the same records; MemoryConfigSaver's entry point (its GUID
// search); and AcpiS3Context's S3Save (its memory total), with the platform's ACPI tables
// published once per process. The list is installed as the configuration table's HOB list for
// the input and the platform's own list put back after it.
//
// Input: a flags byte, a 16-bit end offset, then the list's bytes (padded to a whole hand-off
// table and to 8 bytes, an end record appended). With flag bit 0 a hand-off table's EfiEndOfHobList names the appended end
// record; otherwise the end offset (within the list) does. Bit 1 asks for S3Save.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "efi/Hob.h"
#include "fuzz/S3Side.h"
#include "lib/DriverSupportLib.h"
#include "platform/providers/acpi/PlatformAcpiTables.h"
#include "protocols/AcpiSupport.h"
#include "protocols/MemoryConfigHob.h"

namespace {
using fwfuzz::Finding;

fwfuzz::S3Side& S3WithTables() {
  static fwfuzz::S3Side* side = [] {
    fwfuzz::Host& host = fwfuzz::Host::Get();
    fwfuzz::S3Side& s = fwfuzz::S3();
    host.Started("AcpiTableManager");
    auto* acpi = host.Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
    for (fwp::PlatformAcpiTable& t : fwp::PlatformAcpiTables()) {
      UINTN handle = 0;
      if (EFI_ERROR(acpi->SetAcpiTable(acpi, t.bytes.data(), TRUE, t.versions, &handle))) Finding("platform table refused");
    }
    acpi->PublishTables(acpi, fwp::kAcpiAllVersions);
    return &s;
  }();
  return *side;
}

struct Record {
  UINTN at;
  UINT16 type;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fwfuzz::FreshImage saver("MemoryConfigSaver");
  fwfuzz::Host& host = fwfuzz::Host::Get();
  fwfuzz::S3Side& side = S3WithTables();
  fwfuzz::Bytes in(data, size);
  const uint8_t flags = in.u8();
  const uint16_t endOffset = in.u16();
  std::vector<uint8_t> bytes = in.rest();
  // The first record's room for a whole hand-off table, which is where the list's end is read.
  if (bytes.size() < sizeof(EFI_HOB_HANDOFF_INFO_TABLE)) bytes.resize(sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0);
  bytes.resize((bytes.size() + 7) & ~size_t{7}, 0);
  const size_t endRecord = bytes.size();
  const uint8_t end[8] = {0xFF, 0xFF, 8, 0, 0, 0, 0, 0};
  bytes.insert(bytes.end(), end, end + 8);
  // An 8-byte-aligned buffer exactly as long as the list.
  auto* list = static_cast<uint8_t*>(std::aligned_alloc(8, bytes.size()));
  std::memcpy(list, bytes.data(), bytes.size());
  {
    uint64_t endAddress = reinterpret_cast<uintptr_t>(list) +
                          ((flags & 1) != 0 ? endRecord : endOffset % (bytes.size() - 7));
    std::memcpy(list + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList), &endAddress, 8);
  }

  // The library's walks.
  HobListSpan span;
  std::vector<Record> walked;
  bool clean = false;
  if (!EFI_ERROR(HobListSpanOf(list, &span))) {
    if (span.Start != reinterpret_cast<UINTN>(list) || span.End < span.Start ||
        span.End + 8 > reinterpret_cast<UINTN>(list) + bytes.size()) {
      Finding("HobListSpanOf gave a span outside the list");
    }
    UINTN at = span.Start;
    for (const EFI_HOB_GENERIC_HEADER* hob; (hob = HobListRecordAt(&span, at)) != nullptr; at += hob->HobLength) {
      if (at + hob->HobLength > span.End) Finding("HobListRecordAt handed a record running past the list's end");
      if (walked.size() > bytes.size() / 8) Finding("the span walk does not end");
      walked.push_back({at, hob->HobType});
    }
    const auto* last = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(at);
    clean = at == span.End && last->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST && last->HobLength == 8;
    for (const Record& r : walked) clean = clean && r.type != EFI_HOB_TYPE_END_OF_HOB_LIST;
  }
  if (clean) {
    // A list that walks cleanly to its end record: the unbounded walkers see the same records.
    for (UINT16 type : {EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_HANDOFF}) {
      size_t expected = 0;
      for (const Record& r : walked) expected += r.type == type ? 1 : 0;
      size_t seen = 0;
      for (auto* hob = static_cast<const uint8_t*>(HobNextOfType(type, list));
           reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob)->HobType == type;
           hob = static_cast<const uint8_t*>(HobNextOfType(type, hob + reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(hob)->HobLength))) {
        if (++seen > expected) break;
      }
      if (seen != expected) Finding("HobNextOfType and the span walk disagree");
    }
    VOID* cursor = list;
    VOID* found = nullptr;
    UINTN foundSize = 0;
    for (int i = 0; i < 64 && !EFI_ERROR(HobNextGuid(&cursor, &MEMORY_CONFIG_HOB_GUID, &found, &foundSize)); ++i) {
      if (reinterpret_cast<uintptr_t>(found) + foundSize > span.End) Finding("HobNextGuid's data runs past the list");
    }
  }

  // The drivers' walks over it as the platform's HOB list.
  fwp::Platform& platform = host.platform();
  VOID* platformList = platform.ConfigurationTable(EFI_HOB_LIST_GUID);
  platform.InstallConfigurationTable(&EFI_HOB_LIST_GUID, list);
  saver.Begin();
  saver.End();
  if ((flags & 2) != 0) {
    fwfuzz::FreshImage::Running running("AcpiS3Context");
    side.s3->S3Save(side.s3, nullptr);
  }
  platform.InstallConfigurationTable(&EFI_HOB_LIST_GUID, platformList);
  std::free(list);
  return 0;
}
