// fwsim boot --vga-png as a user runs it: the picture of the VGA screen is a PNG of the whole
// 80x25 screen beside the report that shows the console bound, and a path that cannot be written
// is refused before anything boots.
#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>

#include "CommandLine.h"

namespace fwsim::testing {
namespace {

TEST(FwsimVgaPng, WritesTheScreenAsAPngAndTheReportShowsTheConsole) {
  const std::string dir = FreshDir("vga-png");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--vga-png", "screen.png"}, dir);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("VGA console bound (mode 0 of 2"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("into screen.png (640 x 475)"), std::string::npos);
  const std::string png = ReadText(dir + "/screen.png");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 475u);
  png_image_free(&image);
  // Nothing but the picture: no partial file left beside it.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST(FwsimVgaPng, APathThatCannotBeWrittenIsRefusedBeforeTheBoot) {
  const std::string dir = FreshDir("vga-png-bad");
  RunResult r = RunTool(FW_FWSIM, {"boot", "--vga-png", "no/such/dir/screen.png"}, dir);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(LineCount(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("--vga-png"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << "nothing booted";
}

}  // namespace
}  // namespace fwsim::testing
