// The platform's status-code producer for the data hub: once DataHubService is up, it logs what
// the boot does into the hub, the way a platform's status-code driver would.
//   - after every image: the status codes reported since the last image (progress, error or
//     debug class by their type), then a progress record for the image carrying its name and its
//     entry point's status; images dispatched before the hub existed are logged when it appears;
//   - debug records: one when the hub appears, one for each image that failed to start (error
//     class) or ran once and was unloaded, and a summary late in boot.
// Settings:
//   hub.Producers   whether the platform logs anything into the hub (default true)
//   hub.Message     one more debug text logged late in boot (default none)
#include <cstdio>
#include <string>
#include <vector>

#include "platform/board/Board.h"
#include "platform/core/Platform.h"
#include "platform/core/Variables.h"
#include "platform/dispatcher/Dispatcher.h"
#include "platform/providers/DataHubRecords.h"
#include "platform/providers/PlatformProviders.h"

namespace fwp {
namespace {

std::string HexStatus(EFI_STATUS status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(status));
  return buf;
}

class DataHubBoard : public BoardComponent {
 public:
  const char* Name() const override { return "data-hub"; }

  void Install(Platform&, const Settings& settings) override {
    enabled_ = settings.Flag("hub.Producers", true);
    message_ = settings.String("hub.Message", "");
    RegisterDataHubGuidNames();
  }

  void AfterImage(Platform& platform, const ImageRecord& image) override {
    if (!enabled_) return;
    pending_.push_back({image.name, image.status});
    EFI_DATA_HUB_PROTOCOL* hub = LocateHub(platform);
    if (hub == nullptr) return;
    if (!announced_) {
      announced_ = true;
      LogDebug(hub, EFI_DATA_RECORD_CLASS_DEBUG, "Data hub ready\r\n");
    }
    for (const Started& started : pending_) LogImage(platform, hub, started);
    pending_.clear();
  }

  void LateBoot(Platform& platform) override {
    if (!enabled_) return;
    EFI_DATA_HUB_PROTOCOL* hub = LocateHub(platform);
    if (hub == nullptr) return;
    ForwardStatusCodes(platform, hub);
    LogDebug(hub, EFI_DATA_RECORD_CLASS_DEBUG,
             "Drivers dispatched and controllers connected: " + std::to_string(imagesLogged_) + " images, " +
                 std::to_string(CountRecords(hub)) + " records in the data hub\r\n");
    if (!message_.empty()) LogDebug(hub, EFI_DATA_RECORD_CLASS_DEBUG, message_ + "\r\n");
  }

 private:
  struct Started {
    std::string name;
    EFI_STATUS status;
  };

  static EFI_DATA_HUB_PROTOCOL* LocateHub(Platform& platform) {
    return platform.Protocols().Locate<EFI_DATA_HUB_PROTOCOL>(EFI_DATA_HUB_PROTOCOL_GUID);
  }

  static void Log(EFI_DATA_HUB_PROTOCOL* hub, UINT64 recordClass, const std::vector<uint8_t>& data) {
    hub->LogData(hub, &STATUS_CODE_RECORD_GUID, &kPlatformStatusCodeProducerGuid, recordClass, data.data(),
                 static_cast<UINT32>(data.size()));
  }

  static void LogDebug(EFI_DATA_HUB_PROTOCOL* hub, UINT64 recordClass, const std::string& text) {
    Log(hub, recordClass, DebugRecordData(Utf8ToUtf16(text)));
  }

  // Every status code reported since the last call, in the order they were made.
  void ForwardStatusCodes(Platform& platform, EFI_DATA_HUB_PROTOCOL* hub) {
    const auto& reports = PlatformProviders::Of(platform).StatusCodes().Reports();
    for (; forwarded_ < reports.size(); ++forwarded_) {
      const StatusReport& r = reports[forwarded_];
      Log(hub, RecordClassOfStatusCode(r.type),
          StatusCodeRecordData(r.type, r.value, r.instance, r.callerId, r.hasData ? r.data : std::vector<uint8_t>{}));
    }
  }

  void LogImage(Platform& platform, EFI_DATA_HUB_PROTOCOL* hub, const Started& image) {
    ForwardStatusCodes(platform, hub);
    Log(hub, EFI_DATA_RECORD_CLASS_PROGRESS_CODE, DriverStartRecordData(image.status, Utf8ToUtf16(image.name)));
    ++imagesLogged_;
    if (image.status == kRanOnceUnload) {
      LogDebug(hub, EFI_DATA_RECORD_CLASS_DEBUG, image.name + " ran once and was unloaded\r\n");
    } else if (EFI_ERROR(image.status)) {
      LogDebug(hub, EFI_DATA_RECORD_CLASS_ERROR, image.name + " failed to start: " + HexStatus(image.status) + "\r\n");
    }
  }

  static size_t CountRecords(EFI_DATA_HUB_PROTOCOL* hub) {
    size_t n = 0;
    UINT64 count = 0;
    do {
      EFI_DATA_RECORD_HEADER* record = nullptr;
      if (EFI_ERROR(hub->GetNextRecord(hub, &count, nullptr, &record))) break;
      ++n;
    } while (count != 0);
    return n;
  }

  bool enabled_ = true;
  std::string message_;
  bool announced_ = false;
  std::vector<Started> pending_;
  size_t forwarded_ = 0;
  size_t imagesLogged_ = 0;
};

}  // namespace
FW_BOARD_COMPONENT(DataHubBoard)
}  // namespace fwp
