/*
 * Turns the packed bytes of a boot script table into ScriptEntry values and prints those as text.
 * DecodeScriptImage checks the 13-byte header, then steps from entry to entry by the length byte,
 * calling DecodeScriptEntry until an end entry or an error stops it. DecodeScriptEntry can also be
 * called alone on a single entry. Failures are reported through the error strings.
 * FormatScriptEntry groups the opcodes as the decoder does, so a new opcode with fields needs a
 * case in both.
 */
#include "platform/providers/BootScriptDecoder.h"

#include <cstdio>
#include <cstring>

#include "protocols/BootScriptSave.h"

namespace fwp {
namespace {

// Builds the value lowest byte first, so p needs no alignment and the host's byte order does not
// matter; n must be at most 8. Bytes 34 12 give 0x1234.
uint64_t ReadLe(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

const char* WidthName(uint32_t width) {
  static const char* names[] = {"Uint8",     "Uint16",     "Uint32",     "Uint64",     "FifoUint8",  "FifoUint16",
                                "FifoUint32", "FifoUint64", "FillUint8", "FillUint16", "FillUint32", "FillUint64"};
  // The name needs the whole width value, but the unit size uses only its low two bits, so a width
  // of 12 or more prints as ? and still has a size.
  return width < 12 ? names[width] : "?";
}

}  // namespace

std::string ScriptOpcodeName(uint16_t op) {
  switch (op) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE: return "IO_WRITE";
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE: return "IO_READ_WRITE";
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE: return "MEM_WRITE";
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE: return "MEM_READ_WRITE";
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: return "PCI_CONFIG_WRITE";
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE: return "PCI_CONFIG_READ_WRITE";
    case EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE: return "SMBUS_EXECUTE";
    case EFI_BOOT_SCRIPT_STALL_OPCODE: return "STALL";
    case EFI_BOOT_SCRIPT_DISPATCH_OPCODE: return "DISPATCH";
    case SCRIPT_HEADER_OPCODE: return "HEADER";
    case SCRIPT_END_OPCODE: return "END";
    default: return "UNKNOWN";
  }
}

ScriptEntry DecodeScriptEntry(const uint8_t* p, size_t size) {
  ScriptEntry e;
  if (size < 3) {
    e.error = "truncated entry header";
    return e;
  }
  e.opCode = static_cast<uint16_t>(ReadLe(p, 2));
  e.length = p[2];
  // A length below 3 would not cover the header itself, and 0 would keep DecodeScriptImage's loop
  // at the same offset.
  if (e.length < 3 || e.length > size) {
    e.error = "entry length " + std::to_string(e.length) + " does not fit";
    return e;
  }
  // Checks a field's end against the entry's own length, already known to fit in size. On failure
  // it sets error, so the cases only have to break.
  auto need = [&](size_t n) {
    if (n > e.length) {
      e.error = "entry shorter than its fields";
      return false;
    }
    return true;
  };
  switch (e.opCode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: {
      if (!need(19)) break;
      e.width = static_cast<uint32_t>(ReadLe(p + 3, 4));
      e.unit = 1u << (e.width & 3);
      e.count = static_cast<uint32_t>(ReadLe(p + 7, 4));
      e.address = ReadLe(p + 11, 8);
      // The fixed part is tested first because count is read from it. The 64-bit product keeps a
      // huge count from wrapping past the test: with a length of 255 and 4-byte units, at most 59
      // values pass.
      if (!need(19 + uint64_t{e.count} * e.unit)) break;
      for (uint32_t i = 0; i < e.count; ++i) e.values.push_back(ReadLe(p + 19 + i * e.unit, e.unit));
      break;
    }
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE: {
      if (!need(15)) break;
      e.width = static_cast<uint32_t>(ReadLe(p + 3, 4));
      e.unit = 1u << (e.width & 3);
      e.address = ReadLe(p + 7, 8);
      if (!need(15 + 2 * e.unit)) break;
      e.values = {ReadLe(p + 15, e.unit), ReadLe(p + 15 + e.unit, e.unit)};
      break;
    }
    case EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE: {
      if (!need(28)) break;
      e.address = ReadLe(p + 3, 8);
      e.count = static_cast<uint32_t>(ReadLe(p + 24, 4));
      e.operation = static_cast<uint32_t>(ReadLe(p + 19, 4));
      e.pecCheck = p[23];
      e.duration = ReadLe(p + 11, 8);  // the command
      if (!need(28 + uint64_t{e.count})) break;
      for (uint32_t i = 0; i < e.count; ++i) e.values.push_back(p[28 + i]);
      break;
    }
    case EFI_BOOT_SCRIPT_STALL_OPCODE:
      if (need(11)) e.duration = ReadLe(p + 3, 8);
      break;
    case EFI_BOOT_SCRIPT_DISPATCH_OPCODE:
      if (need(11)) e.entryPoint = ReadLe(p + 3, 8);
      break;
    case SCRIPT_HEADER_OPCODE:
    case SCRIPT_END_OPCODE:
      break;
    default:
      e.error = "unknown opcode";
  }
  return e;
}

ScriptImage DecodeScriptImage(const uint8_t* image, size_t size) {
  ScriptImage out;
  if (size < 13 || ReadLe(image, 2) != SCRIPT_HEADER_OPCODE || image[2] != 13) {
    out.error = "no script header";
    return out;
  }
  out.tableLength = static_cast<uint32_t>(ReadLe(image + 5, 4));
  // The least a table can hold is the 13-byte header plus a 3-byte end entry, 16 bytes.
  if (out.tableLength > size || out.tableLength < 16) {
    out.error = "TableLength " + std::to_string(out.tableLength) + " exceeds the image";
    return out;
  }
  size_t at = 13;
  while (at < out.tableLength) {
    // Passing only the bytes left before tableLength keeps an entry from running past the table
    // when the image buffer is larger.
    ScriptEntry e = DecodeScriptEntry(image + at, out.tableLength - at);
    e.offset = at;
    if (!e.error.empty()) {
      out.error = "at offset " + std::to_string(at) + ": " + e.error;
      return out;
    }
    if (e.opCode == SCRIPT_END_OPCODE) {
      out.terminated = at + 3 == out.tableLength;
      if (!out.terminated) out.error = "end entry before TableLength";
      return out;
    }
    // The length is at least 3 here, so the walk moves forward; it is read before e is moved away.
    at += e.length;
    out.entries.push_back(std::move(e));
  }
  out.error = "no end entry";
  return out;
}

std::string FormatScriptEntry(const ScriptEntry& e) {
  char buf[160];
  std::string out = ScriptOpcodeName(e.opCode);
  // The longest name, PCI_CONFIG_READ_WRITE, has 21 characters, so 22 leaves a space after it.
  out.resize(22, ' ');
  // Writes into the same buf as the cases below, so they append buf to out before calling it. Unit
  // 2 prints 0x2A as 0x002A.
  auto hex = [&](uint64_t v, unsigned unit) {
    std::snprintf(buf, sizeof buf, "0x%0*llX", static_cast<int>(unit * 2), static_cast<unsigned long long>(v));
    return std::string(buf);
  };
  switch (e.opCode) {
    case EFI_BOOT_SCRIPT_IO_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_WRITE_OPCODE: {
      std::snprintf(buf, sizeof buf, "width=%s addr=0x%llX count=%u data=[", WidthName(e.width),
                    static_cast<unsigned long long>(e.address), e.count);
      out += buf;
      for (size_t i = 0; i < e.values.size(); ++i) out += (i ? " " : "") + hex(e.values[i], e.unit);
      out += "]";
      break;
    }
    case EFI_BOOT_SCRIPT_IO_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_MEM_READ_WRITE_OPCODE:
    case EFI_BOOT_SCRIPT_PCI_CONFIG_READ_WRITE_OPCODE:
      std::snprintf(buf, sizeof buf, "width=%s addr=0x%llX ", WidthName(e.width),
                    static_cast<unsigned long long>(e.address));
      out += buf;
      // An entry that failed its length check has no values and prints without data and mask.
      if (e.values.size() == 2) out += "data=" + hex(e.values[0], e.unit) + " mask=" + hex(e.values[1], e.unit);
      break;
    case EFI_BOOT_SCRIPT_SMBUS_EXECUTE_OPCODE:
      std::snprintf(buf, sizeof buf, "slave=0x%02llX command=0x%llX operation=%u pec=%u length=%u",
                    static_cast<unsigned long long>(e.address), static_cast<unsigned long long>(e.duration),
                    e.operation, e.pecCheck, e.count);
      out += buf;
      break;
    case EFI_BOOT_SCRIPT_STALL_OPCODE:
      std::snprintf(buf, sizeof buf, "%llu us", static_cast<unsigned long long>(e.duration));
      out += buf;
      break;
    case EFI_BOOT_SCRIPT_DISPATCH_OPCODE:
      out += "entry=" + hex(e.entryPoint, 8);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace fwp
