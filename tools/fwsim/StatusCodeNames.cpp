/*
 * Turns raw status code numbers into short readable text. One entry point names a code's type, the
 * other its value, which it cuts into class, subclass and operation and looks up in fixed tables.
 * The lookup helpers return null for a number they have no name for, and the callers then print
 * that number in hex, so an unknown code still yields useful text. Nothing here keeps state
 * between calls.
 */
#include "StatusCodeNames.h"

#include <cstdio>

namespace fwsim {
namespace {

// The digits argument is a minimum width: Hex(5, 2) gives "0x05", while a larger value is printed
// in full. Even eight digits with the prefix and terminator take 11 bytes, so the buffer suffices.
std::string Hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, v);
  return buf;
}

const char* ClassName(uint32_t cls) {
  switch (cls) {
    case 0x00: return "computing unit";
    case 0x01: return "peripheral";
    case 0x02: return "I/O bus";
    case 0x03: return "software";
    default: return nullptr;
  }
}

const char* SubclassName(uint32_t cls, uint32_t sub) {
  static const char* computing[] = {"unspecified", "host processor", "firmware processor", "I/O processor",
                                    "cache", "memory", "chipset"};
  static const char* peripheral[] = {"unspecified", "keyboard", "mouse", "local console", "remote console",
                                     "serial port", "parallel port", "fixed media", "removable media", "audio input",
                                     "audio output", "LCD device", "network"};
  static const char* bus[] = {"unspecified", "PCI", "USB", "InfiniBand", "AGP", "PC card", "LPC", "SCSI", "ATA/ATAPI",
                              "Fibre Channel", "IP network", "SMBus", "I2C"};
  static const char* software[] = {"unspecified", "SEC", "PEI core", "PEI module", "DXE core",
                                   "DXE boot-service driver", "DXE runtime driver", "SMM driver", "EFI application",
                                   "OS loader", "runtime", "AL", "EBC", "IA-32 exception", "IPF exception",
                                   "PEI services", "EFI boot services", "EFI runtime services", "DXE services"};
  // The table index is the subclass number itself, so the order of the names matters and a new one
  // can only go at the end. The count is taken by the caller because an array passed as a pointer
  // loses its size.
  auto pick = [sub](const char* const* names, size_t count) -> const char* { return sub < count ? names[sub] : nullptr; };
  switch (cls) {
    case 0x00: return pick(computing, sizeof computing / sizeof *computing);
    case 0x01: return pick(peripheral, sizeof peripheral / sizeof *peripheral);
    case 0x02: return pick(bus, sizeof bus / sizeof *bus);
    case 0x03: return pick(software, sizeof software / sizeof *software);
    default: return nullptr;
  }
}

// The operations every subclass of a class shares (below 0x1000), by code kind.
const char* OperationName(uint32_t kind, uint32_t cls, uint32_t operation) {
  // Kind 1 is progress and 2 is error; the same operation number means different things under
  // each, so both kind and class choose the table.
  if (kind == 1 && cls == 0x03) {
    static const char* names[] = {"init", "load", "init begin", "init end", "authenticate begin",
                                  "authenticate end", "input wait", "user setup"};
    return operation < 8 ? names[operation] : nullptr;
  }
  if (kind == 1 && cls == 0x01) {
    static const char* names[] = {"init", "reset", "disable", "presence detect", "enable", "reconfig", "detected"};
    return operation < 7 ? names[operation] : nullptr;
  }
  if (kind == 1 && cls == 0x00) {
    static const char* names[] = {"init begin", "init end"};
    return operation < 2 ? names[operation] : nullptr;
  }
  if (kind == 2 && cls == 0x01) {
    static const char* names[] = {"non-specific", "disabled", "not supported", "not detected", "not configured",
                                  "interface error", "controller error", "input error", "output error",
                                  "resource conflict"};
    return operation < 10 ? names[operation] : nullptr;
  }
  if (kind == 2 && cls == 0x00 && operation == 0x1003) return "timer expired";
  return nullptr;
}

}  // namespace

std::string StatusCodeTypeName(uint32_t type) {
  const uint32_t kind = type & 0xFF;
  std::string out = kind == 1 ? "progress" : kind == 2 ? "error" : kind == 3 ? "debug" : "type " + Hex(kind, 2);
  if (kind == 2) {
    // Only the top byte carries the severity, and only errors show it: 0x80000002 becomes "error
    // (major)". An unlisted severity leaves plain "error".
    switch (type & 0xFF000000u) {
      case 0x40000000u: out += " (minor)"; break;
      case 0x80000000u: out += " (major)"; break;
      case 0x90000000u: out += " (unrecovered)"; break;
      case 0xA0000000u: out += " (uncontained)"; break;
      default: break;
    }
  }
  return out;
}

std::string StatusCodeValueName(uint32_t type, uint32_t value) {
  // For debug codes the value is not decoded at all.
  if ((type & 0xFF) == 3) return "debug message";
  // For type 1, value 0x03050003 splits into class 3, subclass 5 and operation 3, giving "software
  // / DXE boot-service driver: init end".
  const uint32_t cls = value >> 24, sub = (value >> 16) & 0xFF, operation = value & 0xFFFF;
  const char* c = ClassName(cls);
  // With the class unknown, the subclass and operation have no table to be read against, so the
  // text stops here.
  if (c == nullptr) return "class " + Hex(cls, 2);
  const char* s = SubclassName(cls, sub);
  std::string out = std::string(c) + " / " + (s != nullptr ? s : "subclass " + Hex(sub, 2));
  const char* op = OperationName(type & 0xFF, cls, operation);
  return out + ": " + (op != nullptr ? op : "operation " + Hex(operation, 4));
}

}  // namespace fwsim
