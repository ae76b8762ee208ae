// Scan codes and characters of EFI_INPUT_KEY, and the text attributes of EFI_SIMPLE_TEXT_OUTPUT,
// as the shell and the setup browser use them.
#pragma once

#include <cstdint>

namespace fwp::shell {

inline constexpr uint16_t kScanNull = 0x00;
inline constexpr uint16_t kScanUp = 0x01;
inline constexpr uint16_t kScanDown = 0x02;
inline constexpr uint16_t kScanRight = 0x03;
inline constexpr uint16_t kScanLeft = 0x04;
inline constexpr uint16_t kScanHome = 0x05;
inline constexpr uint16_t kScanEnd = 0x06;
inline constexpr uint16_t kScanInsert = 0x07;
inline constexpr uint16_t kScanDelete = 0x08;
inline constexpr uint16_t kScanPageUp = 0x09;
inline constexpr uint16_t kScanPageDown = 0x0A;
inline constexpr uint16_t kScanF1 = 0x0B;  // F1..F10 are consecutive
inline constexpr uint16_t kScanF10 = 0x14;
inline constexpr uint16_t kScanEsc = 0x17;

inline constexpr char16_t kCharBackspace = 0x08;
inline constexpr char16_t kCharTab = 0x09;
inline constexpr char16_t kCharLineFeed = 0x0A;
inline constexpr char16_t kCharCarriageReturn = 0x0D;

// Attribute: foreground in bits 0-3, background in bits 4-6.
enum Colour : uint8_t {
  kBlack = 0x0, kBlue, kGreen, kCyan, kRed, kMagenta, kBrown, kLightGray,
  kDarkGray, kLightBlue, kLightGreen, kLightCyan, kLightRed, kLightMagenta, kYellow, kWhite,
};
constexpr uint8_t Attribute(Colour foreground, Colour background) {
  return static_cast<uint8_t>(foreground | ((background & 0x7) << 4));
}

}  // namespace fwp::shell
