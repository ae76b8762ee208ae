/*
 * Implements the status code protocol by appending each report to a list, along with the running
 * image and the time.
 */
#include "platform/providers/StatusCodeSink.h"

#include "platform/core/Platform.h"
#include "platform/providers/PlatformProviders.h"

namespace fwp {

StatusCodeSink::StatusCodeSink() { record_ = {{Report}, this}; }

// The protocol member has no This: the sink of the current platform records the report.
EFI_STATUS EFIAPI StatusCodeSink::Report(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                         const EFI_GUID* callerId, const EFI_STATUS_CODE_DATA* data) {
  // The sink is looked up through the current platform, not through record_.owner, so the
  // providers must be installed there or Of aborts.
  Platform& p = Platform::Current();
  StatusReport r{type, value, instance, callerId != nullptr, callerId ? *callerId : EFI_GUID{}, data != nullptr, {},
                 p.Protocols().Running(), p.Events().Now()};
  if (data != nullptr) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
    // HeaderSize and Size together cover the whole record, so a 20-byte header with 6 bytes of
    // data copies 26. The copy lets the caller reuse its buffer after the call.
    size_t total = size_t{data->HeaderSize} + data->Size;
    r.data.assign(bytes, bytes + total);
  }
  PlatformProviders::Of(p).StatusCodes().reports_.push_back(std::move(r));
  return EFI_SUCCESS;
}

}  // namespace fwp
