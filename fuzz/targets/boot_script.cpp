// S3ScriptRecorder under outside Write streams (every opcode, width, count and table name, the
// data buffers as long as any width and count can need) and CloseTable of the tables written.
// The recorder starts afresh for every input. A closed table must decode as a whole script
// image (header, entries, end entry where TableLength says) with one entry per accepted Write.
//
// Input: operations until the input ends: a byte (bit 7: close instead of write; bits 0-1 the
// table: S3 resume table, 1, 2 or a 16-bit name from the input), then for a write the opcode,
// width, address (8 bytes), count (2 bytes, or 4 when the width byte's bit 7 is set), the
// SMBus fields and 8 data bytes; the rest of the input fills the data buffers.
#include <cstring>
#include <map>
#include <vector>

#include "fuzz/FuzzHarness.h"
#include "platform/providers/BootScriptDecoder.h"
#include "protocols/BootScriptSave.h"

namespace {
using fwfuzz::Finding;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fwfuzz::FreshImage image("S3ScriptRecorder");
  fwfuzz::Host& host = fwfuzz::Host::Get();
  if (EFI_ERROR(image.Begin())) Finding("S3ScriptRecorder did not start");
  auto* script = host.Locate<EFI_BOOT_SCRIPT_SAVE_PROTOCOL>(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID);
  fwfuzz::Bytes in(data, size);
  std::map<UINT16, size_t> written;  // accepted writes per table since it was last closed
  // Data buffers: 8 bytes per unit of the largest entry a Length byte allows, and more.
  std::vector<uint8_t> buffer(2048, 0);
  std::vector<uint8_t> mask(16, 0);
  {
    auto running = image.AsRunning();
    for (int ops = 0; !in.empty() && ops < 128; ++ops) {
      const uint8_t head = in.u8();
      UINT16 table = (head & 3) == 3 ? in.u16() : static_cast<UINT16>(head & 3);
      if ((head & 0x80) != 0) {
        EFI_PHYSICAL_ADDRESS address = 0;
        EFI_STATUS status = script->CloseTable(script, table, &address);
        if (EFI_ERROR(status)) {
          if (written.count(table) != 0 && status == EFI_NOT_FOUND) Finding("a written table could not be closed");
          continue;
        }
        auto* bytes = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(address));
        const fwp::Allocation* a = host.platform().Memory().Find(bytes);
        if (a == nullptr) Finding("CloseTable handed out memory nobody allocated");
        fwp::ScriptImage decoded = fwp::DecodeScriptImage(bytes, a->size);
        if (!decoded.error.empty() || !decoded.terminated) Finding("a closed table does not decode: " + decoded.error);
        if (decoded.entries.size() != written[table]) Finding("a closed table lost or gained entries");
        for (const fwp::ScriptEntry& e : decoded.entries) {
          if (!e.error.empty()) Finding("an entry of a closed table does not decode: " + e.error);
        }
        written.erase(table);
        host.bs()->FreePool(const_cast<uint8_t*>(bytes));
        continue;
      }
      const UINT16 opCode = in.u8() % 10;  // every opcode and one past the last
      const uint8_t widthByte = in.u8();
      const UINT32 width = widthByte & 0x0F;
      const UINT64 address = in.u32() | (static_cast<UINT64>(in.u32()) << 32);
      const UINTN count = (widthByte & 0x80) != 0 ? in.u32() : in.u16();
      std::vector<uint8_t> fill = in.take(buffer.size());
      if (!fill.empty()) std::memcpy(buffer.data(), fill.data(), fill.size());
      EFI_STATUS status = EFI_UNSUPPORTED;
      switch (opCode) {
        case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
        case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
        case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE:
          status = script->Write(script, table, opCode, width, address, count, buffer.data());
          break;
        case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
        case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
        case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE:
          status = script->Write(script, table, opCode, width, address, buffer.data(), mask.data());
          break;
        case EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE: {
          UINTN length = count;
          status = script->Write(script, table, opCode, static_cast<UINT32>(address), UINTN{widthByte},
                                 static_cast<UINT32>(address >> 32), UINT32{widthByte & 1u}, &length, buffer.data());
          break;
        }
        case EFI_BOOT_SCRIPT_STALL_OPCODE:
          status = script->Write(script, table, opCode, count);
          break;
        case EFI_BOOT_SCRIPT_DISPATCH_OPCODE:
          status = script->Write(script, table, opCode, address);
          break;
        default:
          status = script->Write(script, table, opCode);
          if (!EFI_ERROR(status)) Finding("an unknown opcode was accepted");
          break;
      }
      if (!EFI_ERROR(status)) ++written[table];
    }
  }
  image.End();
  return 0;
}
