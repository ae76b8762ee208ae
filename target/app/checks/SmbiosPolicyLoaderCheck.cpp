// SmbiosPolicyLoader on the target, with a default-data provider of the application's own: a
// saved "SmbiosPolicy" 4 bytes shorter than the block replaces the defaults, the block's last
// four bytes become zero, the variable is left as it was, and the block itself is installed on
// the driver's image handle.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "protocols/DefaultDataProvider.h"
#include "protocols/SmbiosPolicy.h"

namespace {

constexpr UINTN kBlockSize = 16;
// Writable and static because GetDefaultData hands out its address, so changes made through that
// pointer land here and the check reads them back. The last four bytes start nonzero (0x05 to
// 0x08), so a cleared tail can be told from an untouched one.
UINT8 defaults[kBlockSize] = {0x44, 0x45, 0x46, 0x41, 0x55, 0x4C, 0x54, 0x53,
                              0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// Twelve bytes, each different from the default at the same index, so any byte that was not copied
// shows up in the comparison.
constexpr UINT8 kSaved[kBlockSize - 4] = {0x53, 0x41, 0x56, 0x45, 0x44, 0x21, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};

UINT32 requests = 0;
UINT32 lastIdentifier = 0;

EFI_STATUS EFIAPI GetRevision(DEFAULT_DATA_PROVIDER_PROTOCOL*, UINT32* revision) {
  *revision = 0x00010000;
  return EFI_SUCCESS;
}
// Counts the request before looking at the identifier, so a refused one still shows in the totals
// checked after the start. The caller gets the block itself, not a copy.
EFI_STATUS EFIAPI GetDefaultData(DEFAULT_DATA_PROVIDER_PROTOCOL*, UINT32 identifier, UINTN* size, VOID** data) {
  ++requests;
  lastIdentifier = identifier;
  if (identifier != DEFAULT_DATA_SMBIOS_POLICY) return EFI_NOT_FOUND;
  *size = kBlockSize;
  *data = defaults;
  return EFI_SUCCESS;
}
constinit const DEFAULT_DATA_PROVIDER_OPERATIONS operations = {GetRevision, GetDefaultData};
constinit DEFAULT_DATA_PROVIDER_PROTOCOL provider = {&operations};

void RunSmbiosPolicyLoaderCheck(target::CheckContext& context) {
  EFI_BOOT_SERVICES* bs = context.BootServices();
  EFI_RUNTIME_SERVICES* rt = context.RuntimeServices();
  EFI_HANDLE providerHandle = nullptr;
  EFI_STATUS status = target::InstallAtRaisedTpl(&providerHandle, &DEFAULT_DATA_PROVIDER_PROTOCOL_GUID, &provider);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "provider")) return;
  // Both the provider and this variable have to be in place before StartDriver, because the
  // results are read as soon as it returns.
  status = target::ReplaceVariable(u"SmbiosPolicy", &SMBIOS_POLICY_GUID, 0x7, sizeof kSaved, kSaved);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "saved-variable")) return;
  EFI_HANDLE image = nullptr;
  if (!context.ExpectStatus(context.StartDriver("SmbiosPolicyLoader", &image), EFI_SUCCESS, "start")) return;
  context.Expect(requests == 1 && lastIdentifier == DEFAULT_DATA_SMBIOS_POLICY, "identifier-4",
                 "%u requests, last identifier %u", requests, lastIdentifier);

  VOID* interface = nullptr;
  status = bs->HandleProtocol(image, &SMBIOS_POLICY_GUID, &interface);
  // Compares addresses, so a copy with the same contents would fail.
  context.Expect(status == EFI_SUCCESS && interface == defaults, "on-image-handle", "status %r, interface %p", status,
                 interface);
  bool blockOk = true;
  // Index 11 must hold 0xA5, the last saved byte; indexes 12 to 15 must hold 0.
  for (UINTN i = 0; i < kBlockSize; ++i) blockOk &= defaults[i] == (i < sizeof kSaved ? kSaved[i] : 0);
  context.Expect(blockOk, "block-bytes", "the block is not the saved copy followed by four zero bytes");

  // Larger than the block, so a variable rewritten at 16 bytes would still be read and then fail
  // the comparison with 12.
  UINT8 data[32];
  UINTN size = sizeof data;
  status = rt->GetVariable(u"SmbiosPolicy", &SMBIOS_POLICY_GUID, nullptr, &size, data);
  context.Expect(status == EFI_SUCCESS && size == sizeof kSaved, "variable-kept", "status %r, size %u", status,
                 static_cast<UINT32>(size));
}

constinit const target::TargetCheck kSmbiosPolicyLoaderCheck = {
    .Driver = "SmbiosPolicyLoader",
    .Order = target::kOrderConsumer,
    .Run = RunSmbiosPolicyLoaderCheck,
};
FW_TARGET_CHECK(kSmbiosPolicyLoaderCheck);

}  // namespace
