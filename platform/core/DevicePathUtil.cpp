/*
 * Measures, checks, prints and builds UEFI device paths, which are runs of nodes that each start
 * with a type, a subtype and a 16-bit length covering the whole node. Every walk steps by that
 * length and gives up below 4, the size of the header, since a length of 0 would never advance.
 * DevicePathToText measures the path first and then relies on that result, while the builder
 * appends nodes in the same byte layout that the printer reads.
 */
#include "platform/core/DevicePathUtil.h"

#include <cstdio>
#include <cstring>

namespace fwp {

size_t DevicePathBytes(const EFI_DEVICE_PATH_PROTOCOL* path, size_t limit) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(path);
  size_t offset = 0;
  // A node's four header bytes must fit within the limit before they are read.
  while (offset + 4 <= limit) {
    auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(start + offset);
    // Bit 7 of the type is ignored, so 0xFF is taken as an end type just as 0x7F is. An end node
    // of another subtype only separates instances, and the walk goes on past it.
    if ((node->Type & 0x7F) == END_DEVICE_PATH_TYPE && node->SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE) return offset;
    uint16_t length = DevicePathNodeLength(node);
    if (length < 4) return SIZE_MAX;
    offset += length;
  }
  return SIZE_MAX;
}

// With nodes of 12 and 6 bytes, offsets 0, 12 and 18 are boundaries and 5 is not. The walk does
// not look for the end node, so the offset must lie within the path.
bool IsNodeBoundary(const EFI_DEVICE_PATH_PROTOCOL* path, size_t offset) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(path);
  size_t at = 0;
  while (at < offset) {
    auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(start + at);
    uint16_t length = DevicePathNodeLength(node);
    if (length < 4) return false;
    at += length;
  }
  return at == offset;
}

// A compressed EISA id (three letters of five bits each in the low word, a product number in the
// high word) as its text, e.g. 0x050141D0 as "PNP0501". False when the low word is not one.
static bool EisaIdText(uint32_t hid, char (&text)[8]) {
  const uint16_t vendor = hid & 0xFFFF;
  if (vendor & 0x8000) return false;
  // For 0x41D0 the three fields are 16, 14 and 16, which are P, N and P counting from A = 1.
  // Values of 0 and 27 to 31 stand for no letter.
  const uint8_t letters[3] = {uint8_t((vendor >> 10) & 0x1F), uint8_t((vendor >> 5) & 0x1F), uint8_t(vendor & 0x1F)};
  for (uint8_t letter : letters) {
    if (letter < 1 || letter > 26) return false;
  }
  // Three letters, four hexadecimal digits and the terminator fill the eight bytes exactly.
  std::snprintf(text, sizeof text, "%c%c%c%04X", 'A' + letters[0] - 1, 'A' + letters[1] - 1, 'A' + letters[2] - 1,
                unsigned(hid >> 16));
  return true;
}

std::string DevicePathToText(const EFI_DEVICE_PATH_PROTOCOL* path) {
  if (path == nullptr) return "(null)";
  size_t total = DevicePathBytes(path);
  // Past this point every node length is known to be at least 4 and the nodes end exactly at
  // total, so the loop below needs no checks of its own.
  if (total == SIZE_MAX) return "(malformed)";
  std::string out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(path);
  size_t at = 0;
  char buf[128];
  while (at < total) {
    auto* node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(p + at);
    uint16_t length = DevicePathNodeLength(node);
    if (!out.empty()) out += "/";
    if (node->Type == ACPI_DEVICE_PATH && node->SubType == ACPI_DP && length == 12) {
      uint32_t hid, uid;
      // Copied out byte by byte because fields in a packed path need not be aligned.
      std::memcpy(&hid, p + at + 4, 4);
      std::memcpy(&uid, p + at + 8, 4);
      char eisa[8];
      // This is PNP0A03, a PCI root bridge. It must be tested before the general case, which would
      // print it as Acpi(PNP0A03,...).
      if (hid == 0x0A0341D0) {
        std::snprintf(buf, sizeof buf, "PciRoot(0x%X)", uid);
      } else if (EisaIdText(hid, eisa)) {
        std::snprintf(buf, sizeof buf, "Acpi(%s,0x%X)", eisa, uid);
      } else {
        std::snprintf(buf, sizeof buf, "Acpi(0x%08X,0x%X)", hid, uid);
      }
    } else if (node->Type == HARDWARE_DEVICE_PATH && node->SubType == HW_PCI_DP && length == 6) {
      // The function is stored before the device, but the text puts the device first.
      std::snprintf(buf, sizeof buf, "Pci(0x%X,0x%X)", p[at + 5], p[at + 4]);
    } else if (node->Type == MESSAGING_DEVICE_PATH && node->SubType == MSG_UART_DP && length == 19) {
      uint64_t baud;
      // Four reserved bytes follow the header, so the baud rate starts at 8, with data bits,
      // parity and stop bits at 16, 17 and 18.
      std::memcpy(&baud, p + at + 8, 8);
      // Indexed by the UEFI parity value: 0 is default, 1 none, 2 even, 3 odd, 4 mark and 5 space.
      const char parity[] = "DNEOMS";
      uint8_t par = p[at + 17];
      std::snprintf(buf, sizeof buf, "Uart(%llu,%u,%c,%u)", static_cast<unsigned long long>(baud), p[at + 16],
                    par < 6 ? parity[par] : '?', p[at + 18]);
    } else if (length == 20 && (node->SubType == HW_VENDOR_DP || node->SubType == MSG_VENDOR_DP)) {
      EFI_GUID g;
      std::memcpy(&g, p + at + 4, 16);
      std::snprintf(buf, sizeof buf, "Ven%s(%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X)",
                    node->Type == HARDWARE_DEVICE_PATH ? "Hw" : "Msg", g.Data1, g.Data2, g.Data3, g.Data4[0],
                    g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    } else if ((node->Type & 0x7F) == END_DEVICE_PATH_TYPE) {
      // Only an end node that separates instances can get here, since total stops before the one
      // that ends the path.
      std::snprintf(buf, sizeof buf, ",");
    } else {
      std::snprintf(buf, sizeof buf, "Path(%u,%u,%u bytes)", node->Type, node->SubType, length);
    }
    out += buf;
    at += length;
  }
  return out.empty() ? "End" : out;
}

DevicePathBuilder& DevicePathBuilder::Node(uint8_t type, uint8_t subType, const std::vector<uint8_t>& body) {
  // The stored length includes the header and goes low byte first: an 8-byte body gives 12, stored
  // as 0x0C, 0x00. It has 16 bits, so a body may be at most 65531 bytes.
  size_t length = body.size() + 4;
  bytes_.push_back(type);
  bytes_.push_back(subType);
  bytes_.push_back(static_cast<uint8_t>(length));
  bytes_.push_back(static_cast<uint8_t>(length >> 8));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  return *this;
}

DevicePathBuilder& DevicePathBuilder::Acpi(uint32_t hid, uint32_t uid) {
  std::vector<uint8_t> body(8);
  std::memcpy(body.data(), &hid, 4);
  std::memcpy(body.data() + 4, &uid, 4);
  return Node(ACPI_DEVICE_PATH, ACPI_DP, body);
}

DevicePathBuilder& DevicePathBuilder::Pci(uint8_t device, uint8_t function) {
  return Node(HARDWARE_DEVICE_PATH, HW_PCI_DP, {function, device});
}

DevicePathBuilder& DevicePathBuilder::Uart(uint64_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  // Offsets here are 4 less than in the finished node, because Node adds the header. The first
  // four bytes are reserved and stay zero.
  std::vector<uint8_t> body(15, 0);
  std::memcpy(body.data() + 4, &baud, 8);
  body[12] = dataBits;
  body[13] = parity;
  body[14] = stopBits;
  return Node(MESSAGING_DEVICE_PATH, MSG_UART_DP, body);
}

DevicePathBuilder& DevicePathBuilder::Vendor(uint8_t type, uint8_t subType, const EFI_GUID& guid) {
  std::vector<uint8_t> body(16);
  std::memcpy(body.data(), &guid, 16);
  return Node(type, subType, body);
}

std::vector<uint8_t> DevicePathBuilder::Build() const {
  // Works on a copy, so the end node never enters bytes_ and the builder can be extended and built
  // again.
  std::vector<uint8_t> out = bytes_;
  out.insert(out.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  return out;
}

}  // namespace fwp
