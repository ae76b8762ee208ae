#include "console/Cp437.h"

#include <cstdint>

#include "platform/text/CodePage437.h"

namespace fwsim {

std::string Cp437ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    auto b = static_cast<uint8_t>(ch);
    switch (b) {
      case 0x10:  // right-pointing pointer
      case 0x11:  // left-pointing pointer
      case 0x18:  // up arrow
      case 0x19:  // down arrow
      case 0x1E:  // up-pointing triangle
      case 0x1F:  // down-pointing triangle
        fwp::AppendUtf8(out, fwp::CodePage437ToUnicode(b));
        continue;
      default: break;
    }
    if (b < 0x80) out.push_back(ch);
    else fwp::AppendUtf8(out, fwp::CodePage437ToUnicode(b));
  }
  return out;
}

}  // namespace fwsim
