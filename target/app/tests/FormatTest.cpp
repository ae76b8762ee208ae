// The test application's formatter: the result lines the runner parses are made by it, so its
// numbers, strings and truncation must be right.
#include <gtest/gtest.h>

#include <string>

#include "app/Format.h"

namespace {

// Formats into 128 units and checks that the returned count equals the distance to the terminator,
// so each case that uses this helper also tests the count and the termination. Expected text must
// stay below 128 units.
template <typename... Args>
std::u16string Formatted(const char* format, Args... args) {
  CHAR16 buffer[128];
  UINTN n = target::Format(buffer, 128, format, args...);
  EXPECT_EQ(std::char_traits<char16_t>::length(buffer), n);
  return std::u16string(buffer, n);
}

TEST(Format, Numbers) {
  EXPECT_EQ(Formatted("%u %d %d", 0u, -7, 2147483647), u"0 -7 2147483647");
  // The lowest INT32 has no positive counterpart in 32 bits, so its digits cannot come from a
  // plain negation.
  EXPECT_EQ(Formatted("%d", static_cast<INT32>(0x80000000)), u"-2147483648");
  EXPECT_EQ(Formatted("%x %X %08x", 0xBEEFu, 0xbeefu, 0x1Au), u"beef BEEF 0000001a");
  EXPECT_EQ(Formatted("%llx %llu", 0x1FED00000ull, ~0ull), u"1fed00000 18446744073709551615");
  EXPECT_EQ(Formatted("%lld", static_cast<INT64>(-9223372036854775807ll - 1)), u"-9223372036854775808");
  // The width counts the sign, and zero padding goes between sign and digits: -42 in five places
  // is -0042.
  EXPECT_EQ(Formatted("[%5u][%-5u][%05d]", 42u, 42u, -42), u"[   42][42   ][-0042]");
  EXPECT_EQ(Formatted("%p", reinterpret_cast<VOID*>(0xE0000000u)), u"0xE0000000");
}

TEST(Format, StringsAndCharacters) {
  EXPECT_EQ(Formatted("%s|%ls|%c", "ascii", u"wide", 'z'), u"ascii|wide|z");
  EXPECT_EQ(Formatted("%s", static_cast<const char*>(nullptr)), u"(null)");
  EXPECT_EQ(Formatted("[%6s][%-6s]", "ab", "ab"), u"[    ab][ab    ]");
  EXPECT_EQ(Formatted("100%% %q"), u"100% %q");  // an unknown conversion is shown as written
}

TEST(Format, StatusesByName) {
  EXPECT_EQ(Formatted("%r", EFI_SUCCESS), u"EFI_SUCCESS");
  EXPECT_EQ(Formatted("%r", EFI_NOT_FOUND), u"EFI_NOT_FOUND");
  EXPECT_EQ(Formatted("%r", EFI_CRC_ERROR), u"EFI_CRC_ERROR");
  EXPECT_EQ(Formatted("%r", static_cast<EFI_STATUS>(0xC0000001u)), u"0xC0000001");  // an OEM status
  EXPECT_EQ(Formatted("%r", EFI_WARN_BUFFER_TOO_SMALL), u"0x00000004");
}

TEST(Format, TextPastTheBufferIsCutAndTerminated) {
  CHAR16 buffer[8];
  for (CHAR16& c : buffer) c = u'#';
  // The whole text, abcdef-12345, needs 12 units. Eight leave room for seven and the terminator,
  // and the result counts the units stored, not those wanted.
  EXPECT_EQ(target::Format(buffer, 8, "%s-%u", "abcdef", 12345u), 7u);
  EXPECT_EQ(std::u16string(buffer), u"abcdef-");
  EXPECT_EQ(target::Format(buffer, 1, "anything"), 0u);
  EXPECT_EQ(buffer[0], 0);
  // The call before left a terminator here. The mark is put back to show that a capacity of zero
  // writes nothing, not even a terminator.
  buffer[0] = u'#';
  EXPECT_EQ(target::Format(buffer, 0, "anything"), 0u);
  EXPECT_EQ(buffer[0], u'#');
}

}  // namespace
