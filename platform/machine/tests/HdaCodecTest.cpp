// The codec model: Get Parameter of its root node answers vendor/device and revision IDs (and
// any parameter set on it); every verb is logged whole.
#include <gtest/gtest.h>

#include "platform/machine/southbridge/HdaCodec.h"

namespace {

// One verb sent to the codec, the response it must give, and the name that labels the case in the
// test output.
struct VerbCase {
  const char* name;
  uint32_t verb;
  uint32_t response;
};

class HdaCodecTest : public ::testing::TestWithParam<VerbCase> {};

TEST_P(HdaCodecTest, AnswersAndLogs) {
  fwp::HdaCodec codec(0x10EC0262, 0x00100302);
  // Set before the verb is received, so that the ParameterSetOnIt case finds its value there; the
  // IDs come from the constructor.
  codec.SetParameter(0x04, 0x00010023);
  EXPECT_EQ(codec.Receive(GetParam().verb), GetParam().response);
  EXPECT_EQ(codec.Verbs(), (std::vector<uint32_t>{GetParam().verb}));
}

// 0x000F0004 is codec address 0, node 0, verb 0xF00, parameter 4. 0x200F0000 differs only in its
// top four address bits and gets the same answer, while 0x001F0000 asks node 1 and gets 0.
INSTANTIATE_TEST_SUITE_P(
    Verbs, HdaCodecTest,
    ::testing::Values(VerbCase{"VendorId", 0x000F0000, 0x10EC0262}, VerbCase{"RevisionId", 0x000F0002, 0x00100302},
                      VerbCase{"VendorIdAtAddress2", 0x200F0000, 0x10EC0262},
                      VerbCase{"ParameterSetOnIt", 0x000F0004, 0x00010023},
                      VerbCase{"UnknownParameter", 0x000F0009, 0}, VerbCase{"OtherNode", 0x001F0000, 0},
                      VerbCase{"SetVerb", 0x00172000, 0}, VerbCase{"FourBitVerb", 0x01430000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HdaCodecLogTest, KeepsEveryVerbInOrder) {
  fwp::HdaCodec codec(0x11D41984, 0x00100100);
  // The last verb is sent twice, so a log that merged repeats would fail.
  for (uint32_t v : {0x000F0000u, 0x000F0002u, 0x0017213Cu, 0x0017213Cu}) codec.Receive(v);
  EXPECT_EQ(codec.Verbs(), (std::vector<uint32_t>{0x000F0000, 0x000F0002, 0x0017213C, 0x0017213C}));
  // Bits 15 to 8 of 0x00100100.
  EXPECT_EQ(codec.RevisionByte(), 0x01);
  codec.ClearLog();
  EXPECT_TRUE(codec.Verbs().empty());
}

}  // namespace
