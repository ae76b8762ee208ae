// SecurityStub on the target: every file named by a device path is accepted, whatever the
// authentication status; a missing device path is refused.
#include "../Check.h"
#include "protocols/SecurityArch.h"

namespace {

// PciRoot(0)/Pci(0x1F,0): any device path will do; the stub does not look inside it.
constexpr UINT8 kFilePath[] = {0x02, 0x01, 0x0C, 0x00, 0xD0, 0x41, 0x03, 0x0A, 0x00, 0x00, 0x00, 0x00,
                               0x01, 0x01, 0x06, 0x00, 0x00, 0x1F, 0x7F, 0xFF, 0x04, 0x00};

void RunSecurityStubCheck(target::CheckContext& context) {
  if (!context.ExpectStatus(context.StartDriver("SecurityStub"), EFI_SUCCESS, "start")) return;
  EFI_SECURITY_ARCH_PROTOCOL* security = nullptr;
  EFI_STATUS status = context.BootServices()->LocateProtocol(&EFI_SECURITY_ARCH_PROTOCOL_GUID, nullptr,
                                                             reinterpret_cast<VOID**>(&security));
  if (!context.ExpectStatus(status, EFI_SUCCESS, "protocol")) return;
  auto* file = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(const_cast<UINT8*>(kFilePath));
  const UINT32 statuses[] = {0, 0x00020002, 0x000A000A, 0x00030003};
  bool accepted = true;
  bool refused = true;
  for (UINT32 auth : statuses) {
    accepted &= security->FileAuthenticationState(security, auth, file) == EFI_SUCCESS;
    refused &= security->FileAuthenticationState(security, auth, nullptr) == EFI_INVALID_PARAMETER;
  }
  context.Expect(accepted, "file-accepted", "a file with a device path was not accepted for every status");
  context.Expect(refused, "no-path-refused", "a file without a device path was not refused for every status");
}

constinit const target::TargetCheck kSecurityStubCheck = {
    .Driver = "SecurityStub",
    .Order = target::kOrderProducer,
    .Run = RunSecurityStubCheck,
};
FW_TARGET_CHECK(kSecurityStubCheck);

}  // namespace
