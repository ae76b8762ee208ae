/*
 * Turns a code page 437 byte into UTF-8 of one to three bytes, with byte 0 shown as a space.
 */
#include "platform/machine/vga/CodePage437.h"

namespace fwp {

std::string CodePage437ToUtf8(uint8_t byte) {
  const char16_t c = byte == 0 ? u' ' : CodePage437ToUnicode(byte);
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // For example, U+2588 becomes the bytes E2 96 88.
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

}  // namespace fwp
