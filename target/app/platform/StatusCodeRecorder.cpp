// The status code protocol of the test application: keeps the first kMaxReports reports since the
// last clear (their extended data copied, cut at kStatusDataMax bytes) in a pool array for the
// checks to read; later ones are not kept.
#include "TargetPlatform.h"
#include "lib/DriverSupportLib.h"

namespace target {
namespace {

constexpr UINTN kMaxReports = 128;

constinit RecordedStatusCode* gReports = nullptr;
constinit UINTN gReportCount = 0;

EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                   const EFI_GUID* CallerId, const EFI_STATUS_CODE_DATA* Data) {
  if (gReports == nullptr || gReportCount == kMaxReports) return EFI_SUCCESS;  // not kept
  RecordedStatusCode& r = gReports[gReportCount++];
  r.Type = Type;
  r.Value = Value;
  r.Instance = Instance;
  r.HasCallerId = CallerId != nullptr;
  r.CallerId = CallerId != nullptr ? *CallerId : EFI_GUID{};
  r.HasData = Data != nullptr;
  r.DataSize = 0;
  if (Data != nullptr) {
    // The record is its header (HeaderSize bytes, at least the fixed part) and Size bytes after it.
    UINTN header = Data->HeaderSize < sizeof(EFI_STATUS_CODE_DATA) ? sizeof(EFI_STATUS_CODE_DATA) : Data->HeaderSize;
    UINTN total = header + Data->Size;
    r.DataSize = total < kStatusDataMax ? total : kStatusDataMax;
    MemoryCopy(r.Data, Data, r.DataSize);
  }
  return EFI_SUCCESS;
}

constinit EFI_STATUS_CODE_RUNTIME_PROTOCOL gStatusCode = {ReportStatusCode};

}  // namespace

EFI_STATUS StatusCodeInstall(EFI_BOOT_SERVICES* bs) {
  gReports = static_cast<RecordedStatusCode*>(PoolAllocateZeroed(kMaxReports * sizeof(RecordedStatusCode)));
  if (gReports == nullptr) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE handle = nullptr;
  return bs->InstallProtocolInterface(&handle, &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, EFI_NATIVE_INTERFACE,
                                      &gStatusCode);
}

UINTN StatusCodeCount() { return gReportCount; }
const RecordedStatusCode* StatusCodeAt(UINTN index) { return index < gReportCount ? &gReports[index] : nullptr; }
void StatusCodeClear() { gReportCount = 0; }

}  // namespace target
