/*
 * Builds the emulated EFI core and carries out the services whose state it holds. The constructor
 * fills the service tables, links them from the system table, then publishes address ranges and
 * RAM; code without a pointer to the object gets it from Current(), which aborts when there is
 * none. Changes made here to the system table end in UpdateTableCrc, because the header checksum
 * covers the whole structure. Resets and watchdog settings are recorded rather than acted on, and
 * time is derived from the event manager's clock.
 */
#include "platform/core/Platform.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>


namespace fwp {
namespace {
Platform* current = nullptr;
}

void InstallBootServiceThunks(EFI_BOOT_SERVICES& table);
void InstallRuntimeServiceThunks(EFI_RUNTIME_SERVICES& table);
void InstallDxeServiceThunks(EFI_DXE_SERVICES& table);

Platform::Platform(PlatformOptions options)
    : options_(options), memory_(faults_), protocols_(memory_, events_) {
  if (current != nullptr) {
    std::fprintf(stderr, "fw platform: only one Platform may exist at a time\n");
    std::abort();
  }
  current = this;
  // A closed event must also leave the protocol database, or a later install would signal an event
  // that no longer exists.
  events_.SetCloseHook([this](EFI_EVENT e) { protocols_.ForgetEvent(e); });
  BuildTables();
  // BuildTables resets the configuration table fields to no entries, so it has to run before the
  // first table is installed here.
  if (options_.dxeServices) InstallConfigurationTable(&EFI_DXE_SERVICES_TABLE_GUID, &dxeServices_);
  // Memory-mapped I/O space for device windows, below the configuration window and above it.
  gcd_.Add(EfiGcdMemoryTypeSystemMemory, 0, 0xA0000);
  // The arguments are base and length: this range ends at 0x20000000, and the two I/O ranges below
  // end at 0xE0000000 and 0xFEC00000, leaving 0xE0000000 to 0xF0000000 out.
  gcd_.Add(EfiGcdMemoryTypeSystemMemory, 0x100000, 0x1FF00000);
  gcd_.Add(EfiGcdMemoryTypeMemoryMappedIo, 0xC0000000, 0x20000000);
  gcd_.Add(EfiGcdMemoryTypeMemoryMappedIo, 0xF0000000, 0x0EC00000);
  // The pool and page arena is the machine's RAM above the first megabyte.
  machine_.MapRam(MemoryManager::kRamBase, MemoryManager::kRamSize);
}

Platform::~Platform() {
  attached_.clear();  // while the core they may call is still whole
  // Cleared after the attached objects are gone, so their destructors can still use Current().
  current = nullptr;
}

Platform& Platform::Current() {
  if (current == nullptr) {
    std::fprintf(stderr, "fw platform: a driver called the platform while none exists\n");
    std::abort();
  }
  return *current;
}

bool Platform::Exists() { return current != nullptr; }

void Platform::BuildTables() {
  InstallBootServiceThunks(bootServices_);
  bootServices_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_1_10_SYSTEM_TABLE_REVISION, sizeof bootServices_, 0, 0};
  InstallRuntimeServiceThunks(runtimeServices_);
  runtimeServices_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_1_10_SYSTEM_TABLE_REVISION, sizeof runtimeServices_,
                          0, 0};
  InstallDxeServiceThunks(dxeServices_);
  dxeServices_.Hdr = {EFI_DXE_SERVICES_SIGNATURE, EFI_1_10_SYSTEM_TABLE_REVISION, sizeof dxeServices_, 0, 0};

  systemTable_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_1_10_SYSTEM_TABLE_REVISION, sizeof systemTable_, 0, 0};
  systemTable_.FirmwareVendor = vendor_.data();
  systemTable_.FirmwareRevision = 0x00010000;
  systemTable_.RuntimeServices = &runtimeServices_;
  systemTable_.BootServices = &bootServices_;
  systemTable_.NumberOfTableEntries = 0;
  systemTable_.ConfigurationTable = nullptr;
  UpdateTableCrc();
}

void Platform::UpdateTableCrc() {
  auto crcOf = [](EFI_TABLE_HEADER& h, const void* table, size_t size) {
    // The checksum field lies inside the range being summed, so it is zeroed first; a stale value
    // would change the result.
    h.CRC32 = 0;
    h.CRC32 = static_cast<UINT32>(crc32(0, static_cast<const Bytef*>(table), static_cast<uInt>(size)));
  };
  crcOf(bootServices_.Hdr, &bootServices_, sizeof bootServices_);
  crcOf(runtimeServices_.Hdr, &runtimeServices_, sizeof runtimeServices_);
  crcOf(dxeServices_.Hdr, &dxeServices_, sizeof dxeServices_);
  crcOf(systemTable_.Hdr, &systemTable_, sizeof systemTable_);
}

void Platform::SetConsoles(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* conOut, EFI_HANDLE conOutHandle,
                           EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* stdErr, EFI_HANDLE stdErrHandle) {
  systemTable_.ConOut = conOut;
  systemTable_.ConsoleOutHandle = conOutHandle;
  systemTable_.StdErr = stdErr;
  systemTable_.StandardErrorHandle = stdErrHandle;
  UpdateTableCrc();
}

EFI_STATUS Platform::InstallOnPlatformImage(const EFI_GUID* protocol, VOID* interface) {
  // Passing the address lets the first successful install create the handle and store it here;
  // later calls add to that handle.
  return protocols_.Install(&platformImage_, protocol, interface);
}

// Entries stay unique by GUID: a known one has its pointer replaced, or is erased when table is
// null, and an unknown one is appended. Both paths publish the array address again, since the
// vector may have moved.
EFI_STATUS Platform::InstallConfigurationTable(const EFI_GUID* guid, VOID* table) {
  if (guid == nullptr) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < configTable_.size(); ++i) {
    if (SameGuid(configTable_[i].VendorGuid, *guid)) {
      if (table == nullptr) {
        configTable_.erase(configTable_.begin() + static_cast<long>(i));
      } else {
        configTable_[i].VendorTable = table;
      }
      systemTable_.NumberOfTableEntries = static_cast<UINTN>(configTable_.size());
      systemTable_.ConfigurationTable = configTable_.empty() ? nullptr : configTable_.data();
      UpdateTableCrc();
      return EFI_SUCCESS;
    }
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  configTable_.push_back({*guid, table});
  systemTable_.NumberOfTableEntries = static_cast<UINTN>(configTable_.size());
  systemTable_.ConfigurationTable = configTable_.data();
  UpdateTableCrc();
  return EFI_SUCCESS;
}

VOID* Platform::ConfigurationTable(const EFI_GUID& guid) const {
  for (auto& e : configTable_) {
    if (SameGuid(e.VendorGuid, guid)) return e.VendorTable;
  }
  return nullptr;
}

EFI_TIME Platform::CurrentTime() const {
  EFI_TIME t = baseTime_;
  // The clock counts 100 ns ticks. From 08:00:00, a reading of 25000000 adds 2 seconds and leaves
  // 5000000 ticks, which become 500000000 ns.
  uint64_t seconds = events_.Now() / 10000000ull;
  uint64_t total = t.Second + 60ull * (t.Minute + 60ull * t.Hour) + seconds;
  t.Second = static_cast<UINT8>(total % 60);
  t.Minute = static_cast<UINT8>((total / 60) % 60);
  t.Hour = static_cast<UINT8>((total / 3600) % 24);
  t.Nanosecond = static_cast<UINT32>((events_.Now() % 10000000ull) * 100);
  return t;  // a simulated boot does not cross midnight
}

EFI_STATUS Platform::GetNextMonotonicCount(UINT64* count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  ++monotonic_;
  *count = (uint64_t{highCount_} << 32) | (monotonic_ & 0xFFFFFFFFu);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::GetNextHighMonotonicCount(UINT32* count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = ++highCount_;
  return EFI_SUCCESS;
}

void Platform::ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN dataSize, CHAR16* data) {
  std::u16string text;
  if (data != nullptr) {
    // dataSize counts bytes while data holds 2-byte characters, so i steps by 2 and an odd last
    // byte is dropped: 5 bytes give at most two characters. A null character ends the text early.
    for (UINTN i = 0; i + 1 < dataSize && data[i / 2] != 0; i += 2) text += data[i / 2];
  }
  resets_.push_back({type, status, text, events_.Now()});
}

EFI_STATUS Platform::ExitBootServices(EFI_HANDLE image, UINTN mapKey) {
  // Set before the signal, so a notify function that runs during it already sees
  // ExitBootServicesCalled() return true.
  exitBootServices_ = true;
  events_.SignalAllOfType(EVT_SIGNAL_EXIT_BOOT_SERVICES);
  return EFI_SUCCESS;
}

EFI_STATUS Platform::SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN, CHAR16*) {
  watchdog_.emplace_back(timeout, code);
  return EFI_SUCCESS;
}

}  // namespace fwp
