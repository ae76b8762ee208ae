// pci, acpi, bootscript and datahub: the machine's configuration space, the published ACPI
// tables, the S3 boot script and the data hub's log. Memory is read through the CPU I/O
// protocol, as a firmware application on this machine reads it, and every walk is bounded by
// the length its own data gives (and a cap of its own).
#include <cstring>

#include "acpi/AcpiS3Context.h"
#include "acpi/AcpiTables.h"
#include "platform/core/GuidNames.h"
#include "platform/providers/BootScriptDecoder.h"
#include "platform/providers/DataHubRecords.h"
#include "platform/shell/Shell.h"
#include "protocols/AcpiTableGuid.h"
#include "protocols/CpuIo.h"
#include "protocols/DataHub.h"

namespace fwp::shell {
namespace {

constexpr size_t kMaxTable = 1 << 20;      // no ACPI table or script this platform makes is near it
// Used by PcieWindow when no readable MCFG table tells where the configuration window is.
constexpr uint64_t kDefaultPcieWindow = 0xE0000000;

// Returns the first instance found, or null if there is none. The cast is unchecked, so T must be
// the interface type that belongs to the GUID.
template <typename T>
T* Locate(Shell& s, const EFI_GUID& guid) {
  VOID* interface = nullptr;
  if (s.Bs()->LocateProtocol(&guid, nullptr, &interface) != EFI_SUCCESS) return nullptr;
  return static_cast<T*>(interface);
}

// Reads physical memory through CPU I/O: dwords where alignment allows, bytes otherwise.
bool ReadPhysical(Shell& s, uint64_t address, size_t size, std::vector<uint8_t>* out) {
  auto* io = Locate<EFI_CPU_IO_PROTOCOL>(s, EFI_CPU_IO_PROTOCOL_GUID);
  // The limit is applied before the allocation, because sizes often come from length fields in the
  // memory being read.
  if (io == nullptr || size > kMaxTable) return false;
  out->assign(size, 0);
  if (size == 0) return true;
  // The count is in units of the width: 36 bytes at an aligned address are read as 9 dwords, while
  // the 13-byte boot script header takes 13 byte reads.
  EFI_STATUS status = (address % 4 == 0 && size % 4 == 0)
                          ? io->Mem.Read(io, EfiCpuIoWidthUint32, address, size / 4, out->data())
                          : io->Mem.Read(io, EfiCpuIoWidthUint8, address, size, out->data());
  return status == EFI_SUCCESS;
}

// Copies instead of casting because offsets may be unaligned. A field that does not fit in the
// bytes held comes back as 0, so a short table shows zeros rather than memory beyond its end, and
// callers can take 0 for an absent address.
template <typename T>
T Field(const std::vector<uint8_t>& bytes, size_t offset) {
  T v{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// Meant for fixed-width fields that have no terminator: exactly n characters come out, with
// anything unprintable turned into a space so that columns stay aligned.
std::string Text(const uint8_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (p[i] >= 0x20 && p[i] < 0x7F) ? static_cast<char>(p[i]) : ' ';
  return out;
}

// Prints rows of 16 bytes. A row that starts below the limit is printed whole, so the limit should
// be a multiple of 16 for the remainder to be right: 300 bytes with a limit of 256 leave 44 more.
void Dump(Shell& s, const std::vector<uint8_t>& bytes, size_t limit) {
  for (size_t at = 0; at < bytes.size() && at < limit; at += 16) {
    std::string line;
    for (size_t i = at; i < at + 16 && i < bytes.size(); ++i) {
      char b[4];
      std::snprintf(b, sizeof b, "%02X ", bytes[i]);
      line += b;
    }
    s.Printf("  %04zX: %s\n", at, line.c_str());
  }
  if (bytes.size() > limit) s.Printf("  ... %zu more bytes\n", bytes.size() - limit);
}

// ---- ACPI ----

struct AcpiTable {
  // The physical address the root table or the FADT gave, kept for the listing even when the table
  // could not be read.
  uint64_t address;
  std::vector<uint8_t> bytes;  // the whole table, as its Length says
  std::string signature;
};

// Reads twice: the first 8 bytes give the signature and the length, then the whole table is
// fetched at that length. An address of 0 means no table.
bool ReadTable(Shell& s, uint64_t address, AcpiTable* table) {
  std::vector<uint8_t> head;
  if (address == 0 || !ReadPhysical(s, address, 8, &head)) return false;
  // The length is at offset 4 in a FACS as well as in the common header, so it can be read before
  // the kind of table matters.
  uint32_t length = Field<uint32_t>(head, 4);
  // A FACS has no full header; every other table has at least one.
  size_t least = std::memcmp(head.data(), "FACS", 4) == 0 ? 8 : sizeof(EFI_ACPI_DESCRIPTION_HEADER);
  // Callers index the header fields directly, such as bytes[8] or the creator at 28. This lower
  // bound is what keeps those reads inside the vector.
  if (length < least || length > kMaxTable) return false;
  table->address = address;
  table->signature = Text(head.data(), 4);
  return ReadPhysical(s, address, length, &table->bytes);
}

struct AcpiView {
  std::vector<uint8_t> rsdp;
  // Set only if the XSDT itself was read; it decides whether the root's entries are 8 or 4 bytes
  // wide.
  bool extended = false;
  std::vector<AcpiTable> tables;  // the root's entries, then the DSDT and FACS the FADT names
};

// Follows the chain from the configuration table to the RSDP, from there to the XSDT or RSDT, then
// to each entry and through the FADT to the DSDT and FACS. It returns what it has when a link
// fails, so an empty rsdp means none was found and empty tables mean no usable root.
AcpiView ReadAcpi(Shell& s) {
  AcpiView view;
  EFI_SYSTEM_TABLE* st = s.St();
  void* rsdp = nullptr;
  for (UINTN i = 0; i < st->NumberOfTableEntries; ++i) {
    if (SameGuid(st->ConfigurationTable[i].VendorGuid, EFI_ACPI_20_TABLE_GUID)) rsdp = st->ConfigurationTable[i].VendorTable;
  }
  // Runs only when no ACPI 2.0 entry was found; that one is preferred because its RSDP can name an
  // XSDT.
  for (UINTN i = 0; i < st->NumberOfTableEntries && rsdp == nullptr; ++i) {
    if (SameGuid(st->ConfigurationTable[i].VendorGuid, EFI_ACPI_TABLE_GUID)) rsdp = st->ConfigurationTable[i].VendorTable;
  }
  uint64_t at = reinterpret_cast<uintptr_t>(rsdp);
  if (rsdp == nullptr || !ReadPhysical(s, at, sizeof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER), &view.rsdp)) {
    return view;
  }
  // Byte 15 is the revision. The short 1.0 structure is read first, and the longer one only when
  // the revision says that it exists.
  uint8_t revision = view.rsdp[15];
  if (revision >= 2) {
    std::vector<uint8_t> full;
    if (ReadPhysical(s, at, sizeof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER), &full)) view.rsdp = full;
  }
  // If only the 1.0 structure is held, this offset lies beyond its end and Field gives 0, which
  // leads to the RSDT below.
  uint64_t xsdt = Field<uint64_t>(view.rsdp, offsetof(EFI_ACPI_2_0_ROOT_SYSTEM_DESCRIPTION_POINTER, XsdtAddress));
  uint32_t rsdt = Field<uint32_t>(view.rsdp, offsetof(EFI_ACPI_1_0_ROOT_SYSTEM_DESCRIPTION_POINTER, RsdtAddress));
  AcpiTable root;
  // An XSDT that cannot be read is no dead end: extended stays false and the next line tries the
  // RSDT.
  view.extended = revision >= 2 && xsdt != 0 && ReadTable(s, xsdt, &root);
  if (!view.extended && !ReadTable(s, rsdt, &root)) return view;
  view.tables.push_back(root);
  size_t entry = view.extended ? 8 : 4;
  // Addresses follow the 36-byte header directly, so an XSDT of 60 bytes holds (60 - 36) / 8 = 3
  // of them. The cap of 64 tables counts the root too.
  for (size_t off = sizeof(EFI_ACPI_DESCRIPTION_HEADER); off + entry <= root.bytes.size() && view.tables.size() < 64;
       off += entry) {
    uint64_t address = view.extended ? Field<uint64_t>(root.bytes, off) : Field<uint32_t>(root.bytes, off);
    AcpiTable t;
    // An unreadable entry is kept with empty bytes so that the listing can show its address. Code
    // that walks the tables must test for that before indexing.
    if (ReadTable(s, address, &t)) view.tables.push_back(t);
    else view.tables.push_back({address, {}, "????"});
  }
  for (size_t i = 0; i < view.tables.size(); ++i) {
    if (view.tables[i].signature != "FACP") continue;
    // A reference into view.tables, which the push_back calls below may reallocate. It must not be
    // used after them; both addresses are copied out beforehand.
    const auto& f = view.tables[i].bytes;
    uint64_t dsdt = Field<uint32_t>(f, offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, Dsdt));
    uint64_t facs = Field<uint32_t>(f, offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, FirmwareCtrl));
    // The 64-bit addresses exist only in the longer FADT, and one that is zero leaves the 32-bit
    // address in force.
    if (f.size() >= EFI_ACPI_2_0_FADT_LENGTH) {
      if (uint64_t x = Field<uint64_t>(f, offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XDsdt))) dsdt = x;
      if (uint64_t x = Field<uint64_t>(f, offsetof(EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE, XFirmwareCtrl))) facs = x;
    }
    AcpiTable t;
    // The root table does not list these two, so the FADT is the way to reach them. The search
    // then stops at the first FADT.
    if (ReadTable(s, dsdt, &t)) view.tables.push_back(t);
    if (ReadTable(s, facs, &t)) view.tables.push_back(t);
    break;
  }
  return view;
}

// ACPI picks the checksum byte so that the whole table adds up to 0 modulo 256: if the other bytes
// sum to 0xF0, it must be 0x10.
bool ChecksumOk(const std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum == 0;
}

void PrintFadt(Shell& s, const std::vector<uint8_t>& f) {
  using F = EFI_ACPI_FIXED_ACPI_DESCRIPTION_TABLE;
  s.Printf("  FirmwareCtrl 0x%08X  Dsdt 0x%08X  SciInt %u  SmiCmd 0x%X\n", Field<uint32_t>(f, offsetof(F, FirmwareCtrl)),
           Field<uint32_t>(f, offsetof(F, Dsdt)), Field<uint16_t>(f, offsetof(F, SciInt)),
           Field<uint32_t>(f, offsetof(F, SmiCmd)));
  s.Printf("  Pm1aEvtBlk 0x%X  Pm1aCntBlk 0x%X  PmTmrBlk 0x%X  Gpe0Blk 0x%X  Flags 0x%08X\n",
           Field<uint32_t>(f, offsetof(F, Pm1aEvtBlk)), Field<uint32_t>(f, offsetof(F, Pm1aCntBlk)),
           Field<uint32_t>(f, offsetof(F, PmTmrBlk)), Field<uint32_t>(f, offsetof(F, Gpe0Blk)),
           Field<uint32_t>(f, offsetof(F, Flags)));
  if (f.size() >= EFI_ACPI_2_0_FADT_LENGTH) {
    s.Printf("  XFirmwareCtrl 0x%llX  XDsdt 0x%llX\n",
             static_cast<unsigned long long>(Field<uint64_t>(f, offsetof(F, XFirmwareCtrl))),
             static_cast<unsigned long long>(Field<uint64_t>(f, offsetof(F, XDsdt))));
  }
}

void Acpi(Shell& s, const Args& args) {
  // Signatures are exactly four characters and are compared as typed, so facp does not find FACP.
  if (args.size() > 1 || (args.size() == 1 && args[0].size() != 4)) return s.Usage(*s.Find("acpi"));
  // Checked first, so that a missing protocol is not reported below as missing ACPI tables.
  if (Locate<EFI_CPU_IO_PROTOCOL>(s, EFI_CPU_IO_PROTOCOL_GUID) == nullptr) {
    return s.Error("acpi", "no CPU I/O protocol to read memory with");
  }
  AcpiView view = ReadAcpi(s);
  if (view.rsdp.empty()) return s.Error("acpi", "no ACPI tables are published (no RSDP in the configuration table)");
  if (args.empty()) {
    s.Printf("RSD PTR  revision %u  OEM '%s'  RSDT 0x%08X", view.rsdp[15], Text(view.rsdp.data() + 9, 6).c_str(),
             Field<uint32_t>(view.rsdp, 16));
    // 36 bytes is the 2.0 structure, whose XSDT address is at offset 24; the 1.0 form ends after
    // 20.
    if (view.rsdp.size() >= 36) {
      s.Printf("  XSDT 0x%llX", static_cast<unsigned long long>(Field<uint64_t>(view.rsdp, 24)));
    }
    s.Print("\n");
    for (const AcpiTable& t : view.tables) {
      if (t.bytes.empty()) {
        s.Printf("  %-4s at 0x%08llX  (unreadable)\n", t.signature.c_str(), static_cast<unsigned long long>(t.address));
        continue;
      }
      bool facs = t.signature == "FACS";
      // A FACS has no OEM fields and no checksum, and its version is at byte 32, which a short one
      // may lack. The other tables have passed the full header minimum in ReadTable.
      std::string oem = facs ? "" : Text(t.bytes.data() + 10, 6) + " " + Text(t.bytes.data() + 16, 8);
      s.Printf("  %-4s at 0x%08llX  length %5zu  revision %u  %s%s\n", t.signature.c_str(),
               static_cast<unsigned long long>(t.address), t.bytes.size(), facs ? t.bytes.size() > 32 ? t.bytes[32] : 0 : t.bytes[8],
               oem.c_str(), facs ? "" : ChecksumOk(t.bytes) ? "  checksum ok" : "  CHECKSUM BAD");
    }
    return;
  }
  for (const AcpiTable& t : view.tables) {
    // The first readable match is printed and ends the command, so where several tables share a
    // signature the earliest in the list is shown.
    if (t.signature != args[0] || t.bytes.empty()) continue;
    s.Printf("%s at 0x%08llX, %zu bytes\n", t.signature.c_str(), static_cast<unsigned long long>(t.address), t.bytes.size());
    if (t.signature == "FACS") {
      s.Printf("  HardwareSignature 0x%08X  FirmwareWakingVector 0x%08X  GlobalLock 0x%08X  Flags 0x%08X\n",
               Field<uint32_t>(t.bytes, 8), Field<uint32_t>(t.bytes, 12), Field<uint32_t>(t.bytes, 16),
               Field<uint32_t>(t.bytes, 20));
    } else {
      s.Printf("  Revision %u  Checksum 0x%02X (%s)  OEM '%s'  table '%s'  OEM revision 0x%X\n", t.bytes[8],
               t.bytes[9], ChecksumOk(t.bytes) ? "ok" : "bad", Text(t.bytes.data() + 10, 6).c_str(),
               Text(t.bytes.data() + 16, 8).c_str(), Field<uint32_t>(t.bytes, 24));
      s.Printf("  Creator '%s' revision 0x%X\n", Text(t.bytes.data() + 28, 4).c_str(), Field<uint32_t>(t.bytes, 32));
      if (t.signature == "FACP") PrintFadt(s, t.bytes);
    }
    Dump(s, t.bytes, 256);
    return;
  }
  s.Error("acpi", "no table with signature " + args[0]);
}

// ---- PCI ----

uint64_t PcieWindow(Shell& s) {
  for (const AcpiTable& t : ReadAcpi(s).tables) {
    // In an MCFG the 36-byte header and 8 reserved bytes come before the first 16-byte allocation
    // entry, which begins with the window's base address. The size test makes sure that entry is
    // complete.
    if (t.signature == "MCFG" && t.bytes.size() >= 44 + 16) return Field<uint64_t>(t.bytes, 44);
  }
  return kDefaultPcieWindow;
}

// The subclass picks a more exact name where one is listed; otherwise the base class gives a
// general one.
const char* ClassName(uint8_t base, uint8_t sub) {
  switch (base) {
    case 0x01: return sub == 0x06 ? "SATA controller" : "storage controller";
    case 0x02: return "network controller";
    case 0x03: return "display controller";
    case 0x04: return sub == 0x03 ? "HD Audio controller" : "multimedia controller";
    case 0x06: return sub == 0x00 ? "host bridge" : sub == 0x01 ? "ISA bridge" : sub == 0x04 ? "PCI bridge" : "bridge";
    case 0x0C: return sub == 0x03 ? "USB controller" : sub == 0x05 ? "SMBus controller" : "serial bus controller";
    default: return "device";
  }
}

void Pci(Shell& s, const Args& args) {
  auto* io = Locate<EFI_CPU_IO_PROTOCOL>(s, EFI_CPU_IO_PROTOCOL_GUID);
  if (io == nullptr) return s.Error("pci", "no CPU I/O protocol to read the configuration window with");
  uint64_t window = PcieWindow(s);
  // Each function has 4 KiB in the window, each device 8 functions and each bus 32 devices. With
  // the default window, 00:1F.3 is at 0xE0000000 + 0xF8000 + 0x3000 = 0xE00FB000.
  auto config = [&](unsigned bus, unsigned dev, unsigned fn) {
    return window + (uint64_t{bus} << 20) + (uint64_t{dev} << 15) + (uint64_t{fn} << 12);
  };
  if (args.size() == 3) {
    uint64_t b, d, f;
    if (!ParseNumber(args[0], 255, &b) || !ParseNumber(args[1], 31, &d) || !ParseNumber(args[2], 7, &f)) {
      return s.Error("pci", "bus 0-255, device 0-31, function 0-7");
    }
    std::vector<uint8_t> space;
    if (!ReadPhysical(s, config(b, d, f), 256, &space)) return s.Error("pci", "cannot read the configuration space");
    // A read that no function answers returns all ones, and 0xFFFF is not a valid vendor ID.
    if (Field<uint16_t>(space, 0) == 0xFFFF) {
      return s.Error("pci", "no function at " + args[0] + ":" + args[1] + "." + args[2]);
    }
    // The class code is stored low byte first, so bytes 11, 10 and 9 print as base class, subclass
    // and programming interface.
    s.Printf("%02X:%02X.%X  vendor %04X device %04X  command %04X status %04X  class %02X%02X%02X  header %02X\n",
             unsigned(b), unsigned(d), unsigned(f), Field<uint16_t>(space, 0), Field<uint16_t>(space, 2),
             Field<uint16_t>(space, 4), Field<uint16_t>(space, 6), space[11], space[10], space[9], space[14]);
    Dump(s, space, 256);
    return;
  }
  if (!args.empty()) return s.Usage(*s.Find("pci"));
  s.Printf("configuration window at 0x%llX\n", static_cast<unsigned long long>(window));
  s.Print("  Bus Dev Fn  Vendor Device  Class     Rev\n");
  size_t found = 0;
  for (unsigned dev = 0; dev < 32; ++dev) {
    for (unsigned fn = 0; fn < 8; ++fn) {
      std::vector<uint8_t> head;
      if (!ReadPhysical(s, config(0, dev, fn), 16, &head)) continue;
      if (Field<uint16_t>(head, 0) == 0xFFFF) {
        // A device must implement function 0, so its absence rules out the other seven. Higher
        // functions may have gaps and are only skipped.
        if (fn == 0) break;
        continue;
      }
      ++found;
      s.Printf("  %02X  %02X  %X   %04X   %04X    %02X%02X%02X    %02X  %s\n", 0u, dev, fn, Field<uint16_t>(head, 0),
               Field<uint16_t>(head, 2), head[11], head[10], head[9], head[8], ClassName(head[11], head[10]));
      if (fn == 0 && (head[14] & 0x80) == 0) break;  // not a multi-function device
    }
  }
  s.Printf("%zu functions on bus 0 (pci BUS DEV FN dumps one)\n", found);
}

// ---- the S3 boot script ----

void Bootscript(Shell& s, const Args& args) {
  if (!args.empty()) return s.Usage(*s.Find("bootscript"));
  UINT32 pointer = 0;
  UINTN size = sizeof pointer;
  // The variable holds no record, only the 32-bit physical address of one, so any other size is
  // refused.
  EFI_STATUS status = s.Rt()->GetVariable(ACPI_GLOBAL_VARIABLE_NAME, &ACPI_GLOBAL_VARIABLE_GUID, nullptr, &size, &pointer);
  if (status != EFI_SUCCESS || size != sizeof pointer) {
    return s.Error("bootscript", "no \"AcpiGlobalVariable\" record (" + StatusText(status) + ")");
  }
  std::vector<uint8_t> record;
  if (!ReadPhysical(s, pointer, sizeof(AcpiS3ContextRecord), &record)) {
    return s.Error("bootscript", "cannot read the S3 context record (no CPU I/O protocol?)");
  }
  uint64_t script = Field<uint64_t>(record, offsetof(AcpiS3ContextRecord, ScriptTableBase));
  s.Printf("S3 context record at 0x%08X: script at 0x%llX, FACS at 0x%llX\n", pointer,
           static_cast<unsigned long long>(script),
           static_cast<unsigned long long>(Field<uint64_t>(record, offsetof(AcpiS3ContextRecord, FacsBase))));
  if (script == 0) return s.Print("no boot script saved yet (S3Save has not run)\n");
  std::vector<uint8_t> head;
  if (!ReadPhysical(s, script, 13, &head)) return s.Error("bootscript", "cannot read the script header");
  // TableLength is at offset 5 of the 13-byte header. It counts the header too, so anything below
  // 13 cannot be right, and the upper bound is checked before the whole script is read.
  uint32_t length = Field<uint32_t>(head, 5);
  if (length < 13 || length > kMaxTable) return s.Error("bootscript", "implausible TableLength " + std::to_string(length));
  std::vector<uint8_t> image;
  if (!ReadPhysical(s, script, length, &image)) return s.Error("bootscript", "cannot read the script");
  // Decoding problems come back in the error text, so the entries that were decoded are listed
  // first and the error follows them.
  ScriptImage decoded = DecodeScriptImage(image.data(), image.size());
  s.Printf("%zu entries, %u bytes%s\n", decoded.entries.size(), decoded.tableLength,
           decoded.terminated ? ", terminated" : "");
  for (size_t i = 0; i < decoded.entries.size(); ++i) {
    s.Printf("  %3zu  %s\n", i, FormatScriptEntry(decoded.entries[i]).c_str());
  }
  if (!decoded.error.empty()) s.Error("bootscript", decoded.error);
}

// ---- the data hub ----

void Datahub(Shell& s, const Args& args) {
  if (!args.empty()) return s.Usage(*s.Find("datahub"));
  auto* hub = Locate<EFI_DATA_HUB_PROTOCOL>(s, EFI_DATA_HUB_PROTOCOL_GUID);
  if (hub == nullptr) return s.Error("datahub", "no data hub protocol");
  // The hub's cursor: 0 asks for the first record, and each call moves it on to the next, or back
  // to 0 after the last. Since 0 means both start and end, the loop tests it after the call.
  UINT64 count = 0;
  // Numbers the lines and also caps the walk, so a cursor that never returns to 0 cannot hold the
  // shell for good.
  size_t shown = 0;
  do {
    EFI_DATA_RECORD_HEADER* record = nullptr;
    if (hub->GetNextRecord(hub, &count, nullptr, &record) != EFI_SUCCESS || record == nullptr) break;
    ++shown;
    s.Printf("%4zu  %s  %-14s %s", shown, FormatLogTime(record->LogTime).c_str(),
             RecordClassName(record->DataRecordClass).c_str(), GuidName(record->ProducerName).c_str());
    if (auto code = DecodeStatusCodeRecord(record)) {
      s.Printf("  code 0x%08X value 0x%08X", code->type, code->value);
      if (code->debugText) {
        // Works on a copy, because trailing line ends are trimmed to keep the closing quote and
        // the rest of the record on one line.
        std::u16string text = *code->debugText;
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.pop_back();
        s.Printf("  \"%s\"", Narrow(text).c_str());
      }
      if (code->driverImage) {
        s.Printf("  %s started: %s", code->driverImage->c_str(), StatusText(code->driverStatus.value_or(0)).c_str());
      }
    } else {
      s.Printf("  %s, %u bytes", GuidName(record->DataRecordGuid).c_str(), record->RecordSize);
    }
    s.Print("\n");
  } while (count != 0 && shown < 100000);
  s.Printf("%zu records\n", shown);
}

}  // namespace

// The Shell constructor adds these to its list. Each name must match the string its handler gives
// to Find, whose result is dereferenced unchecked for the usage line.
std::vector<Command> TableCommands() {
  return {
      {"pci", "[bus dev fn]", "functions on bus 0, or one's configuration space", Pci},
      {"acpi", "[SIG]", "the published ACPI tables, or one table's fields", Acpi},
      {"bootscript", "", "the saved S3 boot script, every entry decoded", Bootscript},
      {"datahub", "", "the data hub's records, status codes decoded", Datahub},
  };
}

}  // namespace fwp::shell
