/*
 * Stands between callers and the boot script recorder and keeps a log of the calls made. Install
 * puts record_ in the protocol's place; Write and CloseTable then find the tap through the This
 * pointer, forward the call to inner_ and append a Call with the result. Encode rebuilds the bytes
 * of a successful write in table format. OpenTables and EntriesSince work from that log alone, so
 * their answers depend on calls_ staying in call order.
 */
#include "platform/providers/BootScriptTap.h"

#include <stdarg.h>

#include <cstring>
#include <memory>

namespace fwp {
namespace {

uint32_t UnitSize(uint32_t width) { return 1u << (width & 3); }

// Takes the fixed part by value so that OpCode and Length can be filled in here; data and then
// data2, the mask of a read-write entry, follow it directly. Length is a single byte, so a total
// of 256 or more returns an empty vector, which readers of the log treat as no entry.
template <typename Fixed>
std::vector<uint8_t> Encode(Fixed fixed, uint16_t opCode, const void* data, size_t dataLength,
                            const void* data2 = nullptr, size_t data2Length = 0) {
  size_t total = sizeof fixed + dataLength + data2Length;
  if (total > 0xFF) return {};  // the recorder refuses it; nothing is recorded
  fixed.OpCode = opCode;
  fixed.Length = static_cast<UINT8>(total);
  std::vector<uint8_t> entry(total);
  std::memcpy(entry.data(), &fixed, sizeof fixed);
  // Stall and dispatch entries pass a null data pointer with length 0, so the copy is skipped.
  if (dataLength != 0) std::memcpy(entry.data() + sizeof fixed, data, dataLength);
  if (data2Length != 0) std::memcpy(entry.data() + sizeof fixed + dataLength, data2, data2Length);
  return entry;
}

}  // namespace

BootScriptTap::BootScriptTap(Platform& platform, EFI_HANDLE, EFI_BOOT_SCRIPT_SAVE_PROTOCOL* inner)
    : platform_(platform), inner_(inner) {
  // The static functions receive only the protocol pointer, and self leads them back to the
  // object. record_ must therefore stay at one address while the protocol is installed.
  record_.protocol = {Write, CloseTable};
  record_.self = this;
}

BootScriptTap* BootScriptTap::Of(Platform& platform) { return platform.Attached<BootScriptTap>(); }

BootScriptTap* BootScriptTap::Install(Platform& platform) {
  // Wrapping a second time would put one tap in front of another.
  if (BootScriptTap* tap = Of(platform)) return tap;
  EFI_HANDLE handle = nullptr;
  UINTN size = sizeof handle;
  if (EFI_ERROR(platform.Protocols().LocateHandle(ByProtocol, &EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, nullptr, &size,
                                                  &handle))) {
    return nullptr;
  }
  VOID* inner = nullptr;
  if (EFI_ERROR(platform.Protocols().HandleProtocol(handle, &EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, &inner))) {
    return nullptr;
  }
  // The platform takes ownership first, so the tap exists before Reinstall hands its protocol to
  // callers.
  BootScriptTap& tap = platform.Attach(
      std::make_unique<BootScriptTap>(platform, handle, static_cast<EFI_BOOT_SCRIPT_SAVE_PROTOCOL*>(inner)));
  platform.Protocols().Reinstall(handle, &EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, inner, tap.Protocol());
  return &tap;
}

EFI_STATUS EFIAPI BootScriptTap::Write(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName, UINT16 OpCode, ...) {
  BootScriptTap* self = reinterpret_cast<Record*>(This)->self;
  EFI_BOOT_SCRIPT_SAVE_PROTOCOL* inner = self->inner_;
  Call call{.table = TableName, .opCode = OpCode, .caller = self->platform_.Protocols().Running()};
  va_list args;
  // OpCode is a promoted UINT16: the cdecl argument slot after it is where the list begins.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
  va_start(args, OpCode);
#pragma GCC diagnostic pop
  // The recorder's Write is itself variadic and cannot take a va_list, so each case reads its
  // arguments and passes them on again. The va_arg types and order must match what callers push,
  // or later arguments are read from the wrong place.
  switch (OpCode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: {
      UINT32 width = va_arg(args, UINT32);
      UINT64 address = va_arg(args, UINT64);
      UINTN count = va_arg(args, UINTN);
      VOID* data = va_arg(args, VOID*);
      call.status = inner->Write(inner, TableName, OpCode, width, address, count, data);
      // The entry is encoded only once the recorder has accepted the call; a rejected write is
      // logged with an empty entry.
      if (call.status == EFI_SUCCESS) {
        BOOT_SCRIPT_WRITE fixed{};
        fixed.Width = width;
        fixed.Count = count;
        fixed.Address = address;
        call.entry = Encode(fixed, OpCode, data, size_t{count} * UnitSize(width));
      }
      break;
    }
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE: {
      UINT32 width = va_arg(args, UINT32);
      UINT64 address = va_arg(args, UINT64);
      VOID* data = va_arg(args, VOID*);
      VOID* mask = va_arg(args, VOID*);
      call.status = inner->Write(inner, TableName, OpCode, width, address, data, mask);
      if (call.status == EFI_SUCCESS) {
        BOOT_SCRIPT_READ_WRITE fixed{};
        fixed.Width = width;
        fixed.Address = address;
        call.entry = Encode(fixed, OpCode, data, UnitSize(width), mask, UnitSize(width));
      }
      break;
    }
    case EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE: {
      UINT32 slaveAddress = va_arg(args, UINT32);
      UINTN command = va_arg(args, UINTN);
      UINT32 operation = va_arg(args, UINT32);
      UINT32 pecCheck = va_arg(args, UINT32);  // a BOOLEAN, promoted
      UINTN* length = va_arg(args, UINTN*);
      VOID* data = va_arg(args, VOID*);
      call.status = inner->Write(inner, TableName, OpCode, slaveAddress, command, operation, pecCheck, length, data);
      if (call.status == EFI_SUCCESS && length != nullptr) {
        BOOT_SCRIPT_SMBUS_EXECUTE fixed{};
        // A caller's 0xD2 is logged as 0x52, while the recorder was given 0xD2 itself.
        fixed.SlaveAddress = slaveAddress & 0x7F;  // a 7-bit bus address
        fixed.Command = command;
        fixed.Operation = operation;
        fixed.PecCheck = static_cast<UINT8>(pecCheck);
        fixed.DataLength = *length;
        call.entry = Encode(fixed, OpCode, data, *length);
      }
      break;
    }
    case EFI_BOOT_SCRIPT_STALL_OPCODE: {
      UINTN duration = va_arg(args, UINTN);
      call.status = inner->Write(inner, TableName, OpCode, duration);
      BOOT_SCRIPT_STALL fixed{};
      fixed.Duration = duration;
      if (call.status == EFI_SUCCESS) call.entry = Encode(fixed, OpCode, nullptr, 0);
      break;
    }
    case EFI_BOOT_SCRIPT_DISPATCH_OPCODE: {
      UINT64 entryPoint = va_arg(args, UINT64);
      call.status = inner->Write(inner, TableName, OpCode, entryPoint);
      BOOT_SCRIPT_DISPATCH fixed{};
      fixed.EntryPoint = entryPoint;
      if (call.status == EFI_SUCCESS) call.entry = Encode(fixed, OpCode, nullptr, 0);
      break;
    }
    default:  // no arguments the recorder would read
      // Logged with its status but no entry, so OpenTables and EntriesSince pass over it even on
      // success.
      call.status = inner->Write(inner, TableName, OpCode);
      break;
  }
  va_end(args);
  EFI_STATUS status = call.status;
  self->calls_.push_back(std::move(call));
  return status;
}

EFI_STATUS EFIAPI BootScriptTap::CloseTable(EFI_BOOT_SCRIPT_SAVE_PROTOCOL* This, UINT16 TableName,
                                            EFI_PHYSICAL_ADDRESS* Address) {
  BootScriptTap* self = reinterpret_cast<Record*>(This)->self;
  Call call{.table = TableName, .close = true, .caller = self->platform_.Protocols().Running()};
  call.status = self->inner_->CloseTable(self->inner_, TableName, Address);
  // image stays 0 when closing fails or the caller gave no Address.
  if (call.status == EFI_SUCCESS && Address != nullptr) call.image = *Address;
  EFI_STATUS status = call.status;
  self->calls_.push_back(std::move(call));
  return status;
}

std::vector<BootScriptTap::OpenTable> BootScriptTap::OpenTables() const {
  std::vector<OpenTable> open;
  for (const Call& call : calls_) {
    // A failed close leaves the table open, and a failed write does not open one.
    if (call.status != EFI_SUCCESS) continue;
    auto it = open.begin();
    while (it != open.end() && it->name != call.table) ++it;
    if (call.close) {
      // A later write to the same table starts afresh at the end of the list: writes to 1 and 2, a
      // close of 1 and a write to 1 give the order 2, 1.
      if (it != open.end()) open.erase(it);
      continue;
    }
    if (call.entry.empty()) continue;
    if (it == open.end()) it = open.insert(open.end(), OpenTable{call.table, {}, 0});
    it->entries.push_back(call.entry);
    it->totalLength += static_cast<uint32_t>(call.entry.size());
  }
  return open;
}

// from is an index into calls_, such as Calls().size() saved earlier; at or past the end it gives
// an empty list. Unlike in OpenTables, a close does not drop the entries written before it.
std::vector<std::vector<uint8_t>> BootScriptTap::EntriesSince(size_t from, uint16_t table) const {
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = from; i < calls_.size(); ++i) {
    const Call& call = calls_[i];
    if (!call.close && call.table == table && call.status == EFI_SUCCESS && !call.entry.empty()) {
      out.push_back(call.entry);
    }
  }
  return out;
}

}  // namespace fwp
