// AcpiTableManager under outside sequences of SetAcpiTable (adds, replacements and removals of
// any table for any versions, with and without the checksum), GetAcpiTable and PublishTables,
// then PublishTables of every set and, when the input asks, AcpiS3Context's S3Save over what was
// published. The table manager starts afresh for every input; the S3 context and the boot script
// recorder it reads start once. After each input every address the published root tables and
// their FADTs hand an OS must lie in memory the table manager still owns (no freed table).
//
// Input: operations until the input ends. Each is an op byte (low 3 bits the kind, the rest
// flags), a versions byte, then for adds and replacements a 16-bit length and that many table
// bytes (the buffer is as long as the table's own Length says, zero-filled past the input; lengths
// past 16 KiB are cut to the input). Replacements and removals take a handle byte: an earlier
// handle by index, or (top bit) the byte itself as a handle.
#include <cstring>
#include <memory>
#include <vector>

#include "acpi/AcpiTables.h"
#include "fuzz/FuzzHarness.h"
#include "fuzz/S3Side.h"
#include "protocols/AcpiSupport.h"
#include "protocols/AcpiTableGuid.h"

namespace {

using fwfuzz::Finding;

// The table manager's live memory holds [address, address + size).
void MustBeLive(uint64_t address, size_t size, const char* what) {
  if (address == 0) return;
  const fwp::Allocation* a = fwfuzz::Host::Get().platform().Memory().Find(reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  if (a == nullptr || a->owner != "AcpiTableManager" || address + size > a->address + a->size) {
    Finding(std::string("a published table names memory the table manager does not own: ") + what);
  }
}

void CheckFadt(uint64_t address, bool extended) {
  MustBeLive(address, 36, "FADT");
  if (address == 0) return;
  auto* fadt = reinterpret_cast<const EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE*>(static_cast<uintptr_t>(address));
  if (fadt->Header.Length < 44) return;
  MustBeLive(fadt->FirmwareCtrl, 1, "FIRMWARE_CTRL");
  MustBeLive(fadt->Dsdt, 1, "DSDT");
  if (extended && fadt->Header.Length >= 148) {
    MustBeLive(fadt->XFirmwareCtrl, 1, "X_FIRMWARE_CTRL");
    MustBeLive(fadt->XDsdt, 1, "X_DSDT");
  }
}

// Every entry of a root table (4- or 8-byte entries), and the FADT of entry 0.
void CheckRoot(uint64_t address, size_t entrySize, bool extended) {
  MustBeLive(address, 36, "root table");
  if (address == 0) return;
  auto* root = reinterpret_cast<const EFI_ACPI_DESCRIPTION_HEADER*>(static_cast<uintptr_t>(address));
  MustBeLive(address, root->Length, "root table's length");
  const uint8_t* entries = reinterpret_cast<const uint8_t*>(root) + 36;
  size_t count = root->Length > 36 ? (root->Length - 36) / entrySize : 0;
  for (size_t i = 0; i < count; ++i) {
    uint64_t entry = 0;
    std::memcpy(&entry, entries + i * entrySize, entrySize);
    MustBeLive(entry, 8, "root table entry");
    if (i == 0 && entry != 0 && std::memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(entry)), "FACP", 4) == 0) {
      CheckFadt(entry, extended);
    }
  }
}

void CheckPublished() {
  fwp::Platform& platform = fwfuzz::Host::Get().platform();
  if (auto* v1 = static_cast<EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(platform.ConfigurationTable(EFI_ACPI_TABLE_GUID))) {
    CheckRoot(v1->RsdtAddress, 4, false);
  }
  if (auto* v2 = static_cast<EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER*>(platform.ConfigurationTable(EFI_ACPI_20_TABLE_GUID))) {
    CheckRoot(v2->RsdtAddress, 4, true);
    CheckRoot(v2->XsdtAddress, 8, true);
  }
}

EFI_ACPI_TABLE_VERSION Versions(uint8_t b) {
  // Mostly the meaningful bits; sometimes anything.
  return (b & 0x80) != 0 ? static_cast<EFI_ACPI_TABLE_VERSION>(b) << ((b >> 4) & 7) : (b & 0x0F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fwfuzz::FreshImage image("AcpiTableManager");
  fwfuzz::Host& host = fwfuzz::Host::Get();
  fwfuzz::S3Side& side = fwfuzz::S3();
  if (EFI_ERROR(image.Begin())) Finding("AcpiTableManager did not start");
  auto* acpi = host.Locate<EFI_ACPI_SUPPORT_PROTOCOL>(EFI_ACPI_SUPPORT_PROTOCOL_GUID);
  fwfuzz::Bytes in(data, size);
  std::vector<UINTN> handles;
  std::vector<std::vector<uint8_t>> keep;  // the caller's buffers, alive until the input ends
  bool save = false;
  {
    auto running = image.AsRunning();
    for (int ops = 0; !in.empty() && ops < 64; ++ops) {
      const uint8_t op = in.u8();
      const EFI_ACPI_TABLE_VERSION versions = Versions(in.u8());
      const BOOLEAN checksum = (op & 0x08) != 0;
      auto table = [&]() {
        size_t length = in.u16();
        std::vector<uint8_t> t = in.take(length);
        if (t.size() < 36) t.resize(36, 0);
        uint32_t declared;
        std::memcpy(&declared, t.data() + 4, 4);
        if (declared > 0x4000 && declared > t.size()) {
          declared = static_cast<uint32_t>(t.size());
          std::memcpy(t.data() + 4, &declared, 4);
        }
        if (declared > t.size()) t.resize(declared, 0);
        keep.push_back(std::move(t));
        return keep.back().data();
      };
      auto handle = [&]() -> UINTN {
        uint8_t b = in.u8();
        if ((b & 0x80) != 0 || handles.empty()) return b & 0x7F;
        return handles[b % handles.size()];
      };
      switch (op & 7) {
        case 0:
        case 1: {
          UINTN h = 0;
          uint8_t* t = table();
          if (!EFI_ERROR(acpi->SetAcpiTable(acpi, t, checksum, versions, &h))) handles.push_back(h);
          break;
        }
        case 2: {
          UINTN h = handle();
          acpi->SetAcpiTable(acpi, table(), checksum, versions, &h);
          break;
        }
        case 3: {
          UINTN h = handle();
          acpi->SetAcpiTable(acpi, nullptr, checksum, versions, &h);
          break;
        }
        case 4:
          acpi->PublishTables(acpi, versions);
          break;
        case 5: {
          VOID* copy = nullptr;
          EFI_ACPI_TABLE_VERSION v = 0;
          UINTN h = 0;
          if (!EFI_ERROR(acpi->GetAcpiTable(acpi, in.u8(), &copy, &v, &h)) && copy != nullptr) host.bs()->FreePool(copy);
          break;
        }
        default:
          save = true;
          break;
      }
    }
    acpi->PublishTables(acpi, EFI_ACPI_TABLE_VERSION_1_0B | EFI_ACPI_TABLE_VERSION_2_0 | EFI_ACPI_TABLE_VERSION_3_0);
  }
  CheckPublished();
  if (save) {
    // What a successful S3Save keeps (the pages the record names) is the S3 context's for good;
    // a later save may replace it but not add to it, and a failed one gives back what it took.
    static size_t keptBySuccess = 0;
    fwfuzz::FreshImage::Running running("AcpiS3Context");
    const size_t before = fwfuzz::Owned("AcpiS3Context");
    const EFI_STATUS status = side.s3->S3Save(side.s3, nullptr);
    const size_t now = fwfuzz::Owned("AcpiS3Context");
    if (EFI_ERROR(status)) {
      if (now > before) Finding("a failed S3Save kept memory");
    } else if (keptBySuccess == 0) {
      keptBySuccess = now;
    } else if (now > keptBySuccess) {
      Finding("S3Save keeps more memory with every call");
    }
  }
  image.End("AcpiS3Context");
  return 0;
}
