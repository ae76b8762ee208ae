// The platform's status code protocol: records every report, with its extended data copied.
#pragma once

#include <string>
#include <vector>

#include "protocols/StatusCode.h"

namespace fwp {

struct StatusReport {
  EFI_STATUS_CODE_TYPE type;
  EFI_STATUS_CODE_VALUE value;
  UINT32 instance;
  bool hasCallerId;
  EFI_GUID callerId;
  bool hasData;
  std::vector<uint8_t> data;  // the whole EFI_STATUS_CODE_DATA record: header then HeaderSize.. bytes
  std::string reporter;       // the image running when it was made
  uint64_t atTime;
};

class StatusCodeSink {
 public:
  StatusCodeSink();
  EFI_STATUS_CODE_RUNTIME_PROTOCOL* Protocol() { return &record_.protocol; }
  const std::vector<StatusReport>& Reports() const { return reports_; }
  void Clear() { reports_.clear(); }

 private:
  struct Record {
    EFI_STATUS_CODE_RUNTIME_PROTOCOL protocol;
    StatusCodeSink* owner;
  };
  static EFI_STATUS EFIAPI Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                  const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data);
  Record record_;
  std::vector<StatusReport> reports_;
};

}  // namespace fwp
