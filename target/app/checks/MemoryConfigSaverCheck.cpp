// MemoryConfigSaver on the target: the memory configuration HOB the application adds is copied
// into "MemoryConfig" byte for byte with attributes 0x3, and the image asks to be unloaded.
#include "../Check.h"
#include "../platform/TargetPlatform.h"
#include "efi/GlobalVariable.h"
#include "lib/DriverSupportLib.h"
#include "protocols/MemoryConfigHob.h"

namespace {

// 24 bytes of configuration: what the earlier boot phase of this platform would leave.
constexpr UINT8 kConfig[24] = {'M', 'C', 'F', 'G', 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x00, 0x00,
                               0x9B, 0x02, 0x05, 0x05, 0x05, 0x0F, 0x00, 0x00, 0xA5, 0x5A, 0xC3, 0x3C};

void RunMemoryConfigSaverCheck(target::CheckContext& context) {
  EFI_RUNTIME_SERVICES* rt = context.RuntimeServices();
  rt->SetVariable(u"MemoryConfig", &EFI_GLOBAL_VARIABLE, 0, 0, nullptr);
  if (!context.ExpectStatus(target::HobAddGuid(MEMORY_CONFIG_HOB_GUID, kConfig, sizeof kConfig), EFI_SUCCESS,
                            "hob-add")) {
    return;
  }
  EFI_HANDLE handle = reinterpret_cast<EFI_HANDLE>(1);
  EFI_STATUS status = context.StartDriver("MemoryConfigSaver", &handle);
  context.ExpectStatus(status, 0xC0000001u, "ran-once");
  context.Expect(handle == nullptr, "unloaded", "the image stayed loaded");

  UINT8 data[64];
  UINTN size = sizeof data;
  UINT32 attributes = 0;
  status = rt->GetVariable(u"MemoryConfig", &EFI_GLOBAL_VARIABLE, &attributes, &size, data);
  if (!context.ExpectStatus(status, EFI_SUCCESS, "variable")) return;
  bool same = size == sizeof kConfig && MemoryCompare(data, kConfig, size) == 0;
  context.Expect(same, "variable-bytes", "%u bytes that are not the HOB's data", static_cast<UINT32>(size));
  context.Expect(attributes == 0x3, "variable-attributes", "attributes %x", attributes);
}

constinit const target::TargetCheck kMemoryConfigSaverCheck = {
    .Driver = "MemoryConfigSaver",
    .Order = target::kOrderConsumer,
    .Run = RunMemoryConfigSaverCheck,
};
FW_TARGET_CHECK(kMemoryConfigSaverCheck);

}  // namespace
