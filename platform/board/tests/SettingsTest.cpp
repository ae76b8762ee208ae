/*
 * Checks how Settings turns text into numbers and flags, how it tracks which keys were asked for,
 * and how it refuses a bad machine file. Values go in as text through Set, Parse or LoadFile and
 * are interpreted only when Number or Flag is called, so a malformed value throws at the lookup
 * and not when it is stored. The default passed to a lookup serves only a key that is absent.
 */
#include "platform/board/Settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

TEST(SettingsTest, NumbersAreDecimalOrHexadecimalAndNothingElse) {
  struct Case {
    const char* text;
    bool valid;
    uint64_t value;
  };
  // The limits are the 64-bit ones: 18446744073709551615 is the largest value accepted, and one
  // more is refused instead of wrapping to 0. Signs, surrounding spaces, suffixes and a bare 0x
  // are refused too.
  const Case cases[] = {
      {"0", true, 0},
      {"42", true, 42},
      {"010", true, 10},  // not octal
      {"0x2EFC", true, 0x2EFC},
      {"0XffffFFFFffffFFFF", true, 0xFFFFFFFFFFFFFFFFull},
      {"18446744073709551615", true, 0xFFFFFFFFFFFFFFFFull},
      {"18446744073709551616", false, 0},
      {"0x10000000000000000", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"0x", false, 0},
      {"", false, 0},
      {"12k", false, 0},
      {"0x1G", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fwp::Settings s;
    s.Set("n", c.text);
    if (c.valid) {
      EXPECT_EQ(s.Number("n", 7), c.value);
    } else {
      // The fallback of 7 must not hide a malformed value: a key that is present but unreadable
      // throws.
      EXPECT_THROW(s.Number("n", 7), std::invalid_argument);
    }
  }
  EXPECT_EQ(fwp::Settings().Number("absent", 7), 7u);
}

TEST(SettingsTest, FlagsAreOneOfTheKnownWords) {
  fwp::Settings s;
  // The default passed is the opposite of the expected answer, so a word that was ignored would
  // show up as a failure.
  for (const char* yes : {"1", "true", "yes", "on"}) {
    s.Set("f", yes);
    EXPECT_TRUE(s.Flag("f", false)) << yes;
  }
  for (const char* no : {"0", "false", "no", "off"}) {
    s.Set("f", no);
    EXPECT_FALSE(s.Flag("f", true)) << no;
  }
  for (const char* bad : {"ture", "", "2", "Yes please"}) {
    s.Set("f", bad);
    EXPECT_THROW(s.Flag("f", true), std::invalid_argument) << bad;
  }
  EXPECT_TRUE(fwp::Settings().Flag("absent", true));
}

TEST(SettingsTest, KeysNeverLookedUpAreReportedAsUnused) {
  fwp::Settings s;
  ASSERT_TRUE(s.Parse("sb.DeviceEnables=0x3F"));
  ASSERT_TRUE(s.Parse("sb.DeviceEnable=0x3F"));
  ASSERT_TRUE(s.Parse("wd.Handler=false"));
  // Looking a key up is what marks it as used. That leaves the misspelt sb.DeviceEnable and the
  // not yet read wd.Handler in the list, and the Flag call below then removes wd.Handler.
  EXPECT_EQ(s.Number("sb.DeviceEnables", 0), 0x3Fu);
  EXPECT_FALSE(s.Has("wd.Timeout"));
  EXPECT_EQ(s.Unused(), (std::vector<std::string>{"sb.DeviceEnable", "wd.Handler"}));
  EXPECT_FALSE(s.Flag("wd.Handler", true));
  EXPECT_EQ(s.Unused(), std::vector<std::string>{"sb.DeviceEnable"});
}

// A machine file holding a number too large for any type (the parser throws out_of_range, not
// parse_error) is refused with one line, as any text that is not JSON is, and nothing is set.
TEST(SettingsTest, AMachineFileWithANumberNoTypeHoldsIsRefusedWithOneLine) {
  // The process id in the name keeps test processes running at the same time from sharing one
  // file.
  const std::filesystem::path file =
      std::filesystem::path(::testing::TempDir()) / ("machine-overflow-" + std::to_string(getpid()) + ".json");
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before LoadFile opens it.
  std::ofstream(file) << "44e444444444444447";
  fwp::Settings s;
  std::string error;
  EXPECT_FALSE(s.LoadFile(file.string(), &error));
  EXPECT_NE(error.find(file.string() + ": not JSON: "), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_TRUE(s.All().empty());
  std::filesystem::remove(file);
}

}  // namespace
