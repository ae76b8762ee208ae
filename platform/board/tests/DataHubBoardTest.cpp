// The data hub and the echo in a simulated boot: the platform's producer logs the boot into the
// hub, and the echo prints the debug records on the platform's error console.
#include <gtest/gtest.h>

#include "platform/board/SystemBoot.h"
#include "platform/providers/DataHubRecords.h"
#include "platform/testing/FwTest.h"

namespace fwp::testing {
namespace {

class DataHubBoardTest : public PlatformTest {
 protected:
  struct Seen {
    std::vector<std::string> progressImages;  // driver-start progress records, in log order
    std::vector<std::string> debugTexts;
    std::vector<UINT64> counts;
  };
  Seen Boot(Settings settings) {
    SystemBoot boot(platform(), std::move(settings));
    boot.Run({"DataHubService", "DebugRecordEcho"});
    Seen seen;
    auto* hub = Locate<EFI_DATA_HUB_PROTOCOL>(EFI_DATA_HUB_PROTOCOL_GUID);
    if (hub == nullptr) {
      ADD_FAILURE() << "no data hub";
      return seen;
    }
    UINT64 count = 0;
    do {
      EFI_DATA_RECORD_HEADER* record = nullptr;
      if (EFI_ERROR(hub->GetNextRecord(hub, &count, nullptr, &record))) break;
      seen.counts.push_back(record->LogMonotonicCount);
      auto decoded = DecodeStatusCodeRecord(record);
      if (!decoded) continue;
      if (decoded->driverImage) {
        EXPECT_EQ(record->DataRecordClass, EFI_DATA_RECORD_CLASS_PROGRESS_CODE);
        seen.progressImages.push_back(*decoded->driverImage);
      }
      if (decoded->debugText) seen.debugTexts.push_back(Utf16ToUtf8(*decoded->debugText));
    } while (count != 0);
    return seen;
  }
};

TEST_F(DataHubBoardTest, TheBootIsLoggedAndItsDebugTextEchoedOnTheErrorConsole) {
  Settings settings;
  settings.Set("hub.Message", "hello from the board");
  Seen seen = Boot(settings);
  EXPECT_EQ(seen.progressImages, (std::vector<std::string>{"DataHubService", "DebugRecordEcho"}));
  ASSERT_EQ(seen.debugTexts.size(), 3u);
  EXPECT_EQ(seen.debugTexts[0], "Data hub ready\r\n");
  EXPECT_EQ(seen.debugTexts[2], "hello from the board\r\n");
  // The first line was logged before the echo started and printed at its first notification;
  // each line is printed once, in log order, and nothing else reaches the error console.
  std::string expected;
  for (auto& t : seen.debugTexts) expected += t;
  EXPECT_EQ(stdErr().Utf8(), expected);
}

TEST_F(DataHubBoardTest, WithoutTheProducerTheHubStaysEmpty) {
  Settings settings;
  settings.Set("hub.Producers", "false");
  Seen seen = Boot(settings);
  EXPECT_TRUE(seen.counts.empty());
  EXPECT_EQ(stdErr().Utf8(), "");
}

}  // namespace
}  // namespace fwp::testing
