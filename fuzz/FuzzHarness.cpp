/*
 * Replays a loaded driver image for each fuzz input on one platform kept for the whole process.
 * The FreshImage constructor copies the module's writable sections from memory; Begin writes them
 * back, marks the newest allocation and calls the entry point; End removes what the image left
 * behind and checks the memory accounts. Begin and End must alternate, because End compares
 * against Begin's mark and anything left over would reach the next input. Ownership goes by image
 * name, so calls into the image need a Running in scope. Problems end in Finding, which aborts.
 */
#include "fuzz/FuzzHarness.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fwfuzz {

Host& Host::Get() {
  static Host* host = new Host();  // lives as long as the process; never torn down
  return *host;
}

// Both initializers use platform_, so it has to stay declared before providers_ and images_ in the
// class.
Host::Host() : providers_(fwp::PlatformProviders::Install(platform_)), images_(platform_) {
  // The machine's access trace would grow with every input; a target that reads it turns it on
  // and clears it itself.
  platform_.Hardware().SetTracing(false);
}

// Call this before an image's Begin. A producer started between Begin and End would have its
// memory reported as left over, unless it is the keeper.
void Host::Started(const std::string& name) {
  if (images_.Find(name) != nullptr) return;
  if (EFI_ERROR(images_.Run(name).status)) Finding(name + " did not start");
}

void Finding(const std::string& what) {
  std::fprintf(stderr, "fuzz finding: %s\n", what.c_str());
  std::abort();
}

namespace {

// Copies without the sanitizer's checks: the image's data includes the red zones around its
// globals, which only this copy may touch.
__attribute__((no_sanitize("address"))) void RawCopy(uint8_t* to, const uint8_t* from, size_t n) {
  // The volatile pointer stops the compiler from turning the loop into a memcpy call, which the
  // sanitizer would check.
  volatile uint8_t* t = to;
  for (size_t i = 0; i < n; ++i) t[i] = from[i];
}

// Names match by prefix, so ".got" also covers ".got.plt". Restoring coverage counters would wipe
// the fuzzer's counts, and the loader may have made relocated sections read-only, so writing them
// would crash.
bool Skipped(const char* name) {
  static const char* const kKept[] = {"__sancov", ".got", ".dynamic", ".init_array", ".fini_array", ".data.rel.ro"};
  for (const char* prefix : kKept) {
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
  }
  return false;
}

}  // namespace

FreshImage::FreshImage(std::string name) : name_(std::move(name)) {
  Host& host = Host::Get();
  std::string error;
  record_ = host.images().Load(name_, &error);
  if (record_ == nullptr) Finding("cannot load " + name_ + ": " + error);
  link_map* map = nullptr;
  dlinfo(record_->module, RTLD_DI_LINKMAP, &map);
  std::ifstream file(record_->path, std::ios::binary);
  std::vector<uint8_t> elf((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (elf.size() < sizeof(Elf32_Ehdr) || map == nullptr) Finding("cannot read " + record_->path);
  Elf32_Ehdr eh;
  std::memcpy(&eh, elf.data(), sizeof eh);
  if (eh.e_shoff + static_cast<size_t>(eh.e_shnum) * sizeof(Elf32_Shdr) > elf.size()) Finding("bad ELF " + record_->path);
  std::vector<Elf32_Shdr> sections(eh.e_shnum);
  std::memcpy(sections.data(), elf.data() + eh.e_shoff, sections.size() * sizeof(Elf32_Shdr));
  const Elf32_Shdr& names = sections.at(eh.e_shstrndx);
  for (const Elf32_Shdr& s : sections) {
    // A TLS section's address is that of the initial template, not of a thread's live data.
    if ((s.sh_flags & SHF_ALLOC) == 0 || (s.sh_flags & SHF_WRITE) == 0 || (s.sh_flags & SHF_TLS) != 0) continue;
    if (s.sh_size == 0 || names.sh_offset + s.sh_name >= elf.size()) continue;
    if (Skipped(reinterpret_cast<const char*>(elf.data() + names.sh_offset + s.sh_name))) continue;
    auto* at = reinterpret_cast<uint8_t*>(map->l_addr + s.sh_addr);
    std::vector<uint8_t> copy(s.sh_size);
    // Reading memory instead of the file captures relocated pointers and .bss, which has no bytes
    // in the file.
    RawCopy(copy.data(), at, s.sh_size);
    data_.emplace_back(at, std::move(copy));
  }
  baseLog_ = host.platform().Protocols().InstallLog().size();
}

// Each push needs exactly one pop. AsRunning returns a temporary that C++17 builds in place, so no
// copy pops a second time.
FreshImage::Running::Running(const std::string& name) { Host::Get().platform().Protocols().PushRunning(name); }
FreshImage::Running::~Running() { Host::Get().platform().Protocols().PopRunning(); }

EFI_STATUS FreshImage::Begin() {
  for (auto& [at, bytes] : data_) RawCopy(at, bytes.data(), bytes.size());
  fwp::Platform& platform = Host::Get().platform();
  // Taken before the entry runs, so the entry's own allocations count as new. With serials 4 and 9
  // outstanding the mark is 9.
  baseSerial_ = 0;
  for (const fwp::Allocation& a : platform.Memory().Outstanding()) baseSerial_ = std::max(baseSerial_, a.serial);
  Running running(name_);
  return record_->entry(record_->handle, platform.SystemTable());
}

size_t Owned(const std::string& owner) {
  size_t n = 0;
  for (const fwp::Allocation& a : Host::Get().platform().Memory().Outstanding()) n += a.owner == owner ? 1 : 0;
  return n;
}

size_t FreshImage::OwnedBlocks() const { return Owned(name_); }

void FreshImage::End(const std::string& keeper) {
  fwp::Platform& platform = Host::Get().platform();
  fwp::ProtocolDatabase& db = platform.Protocols();
  fwp::MemoryManager& memory = platform.Memory();
  for (EFI_HANDLE h : db.Handles()) {
    fwp::HandleRecord* record = db.Lookup(h);
    if (record == nullptr) continue;
    // Matches are collected first because Uninstall changes the list being walked.
    std::vector<std::pair<EFI_GUID, VOID*>> mine;
    for (auto& p : record->protocols) {
      if (p->installedBy == name_) mine.emplace_back(p->guid, p->interface);
    }
    for (auto& [guid, interface] : mine) {
      if (EFI_ERROR(db.Uninstall(h, &guid, interface))) Finding(name_ + ": a protocol it installed cannot be uninstalled");
    }
  }
  EFI_SYSTEM_TABLE* st = platform.SystemTable();
  std::vector<EFI_GUID> tables;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    // A table belongs to the image when its memory does, so this search must come before that
    // memory is freed below. Removal waits for a second loop because it changes the array.
    const fwp::Allocation* a = memory.Find(st->ConfigurationTable[i].VendorTable);
    if (a != nullptr && a->owner == name_) tables.push_back(st->ConfigurationTable[i].VendorGuid);
  }
  for (EFI_GUID& guid : tables) platform.InstallConfigurationTable(&guid, nullptr);
  for (const fwp::Allocation& a : memory.Outstanding()) {
    if (a.owner != name_) continue;
    if (a.pages) {
      memory.FreePages(a.address, a.size / 4096);
    } else {
      memory.FreePool(reinterpret_cast<VOID*>(a.address));
    }
  }
  db.TrimInstallLog(baseLog_);
  if (memory.GuardViolations() != 0) Finding(name_ + ": a pool block was written past its end");
  if (memory.BadFrees() != 0) Finding(name_ + ": FreePool of a pointer that was not allocated");
  // The image's own blocks are gone by now, so this catches memory other owners took during the
  // input. With a mark of 9, a block with serial 12 is a finding unless the keeper owns it.
  for (const fwp::Allocation& a : memory.Outstanding()) {
    if (a.serial > baseSerial_ && a.owner != keeper) {
      Finding(name_ + ": memory " + a.owner + " allocated during the input is still outstanding after it");
    }
  }
}

}  // namespace fwfuzz
