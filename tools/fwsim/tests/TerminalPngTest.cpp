// fwsim boot --terminal-png as a user runs it: a relative file lands in the user's directory as
// a PNG of the whole 80 x 25 terminal screen, for COM1 by default or the port named.
#include <gtest/gtest.h>

#include <string>

#include "CommandLine.h"

namespace fwsim::testing {
namespace {

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

TEST(TerminalPng, WritesEachNamedPortsScreenIntoTheUsersDirectory) {
  const std::string dir = FreshDir("terminal-png");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--quiet", "--terminal-png", "com1.png", "--terminal-png", "COM2=com2.png"},
                        dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "") << "--quiet: what was drawn is said on stderr";
  EXPECT_NE(r.err.find("fwsim: drew COM1's PC-ANSI screen into com1.png (640 x 475"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("fwsim: drew COM2's PC-ANSI screen into com2.png (640 x 475"), std::string::npos) << r.err;
  for (const char* file : {"/com1.png", "/com2.png"}) {
    const std::string png = ReadText(dir + file);
    ASSERT_GT(png.size(), 24u) << file;
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << file;
    EXPECT_EQ(png.substr(12, 4), "IHDR") << file;
    EXPECT_EQ(BigEndian32(png, 16), 640u) << file;
    EXPECT_EQ(BigEndian32(png, 20), 475u) << file;
  }
}

TEST(TerminalPng, AnAbsentPortIsAnOutputNotWritten) {
  const std::string dir = FreshDir("terminal-png-absent");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--quiet", "--set", "serial.Com1=false", "--terminal-png", "x.png"}, dir);
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_NE(r.err.find("--terminal-png: the machine has no COM1"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fwsim::testing
