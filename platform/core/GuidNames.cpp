/*
 * Translates GUIDs to and from text and looks up readable names for them. The text form is also
 * the key of the name table, so registration and lookup both go through GuidToString and agree on
 * case and padding.
 */
#include "platform/core/GuidNames.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "efi/DxeServices.h"
#include "efi/Hob.h"
#include "protocols/BootScriptSave.h"
#include "protocols/DriverModel.h"
#include "protocols/LoadedImage.h"
#include "protocols/SimpleTextIn.h"
#include "protocols/SimpleTextOut.h"
#include "protocols/StatusCode.h"

namespace fwp {
namespace {

std::map<std::string, std::string>& Names() {
  // The table is built on first use, so a name can be registered even from another file's static
  // initializer.
  static std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> m;
    auto add = [&m](const EFI_GUID& g, const char* n) { m[GuidToString(g)] = n; };
    add(EFI_BOOT_SCRIPT_SAVE_PROTOCOL_GUID, "EFI_BOOT_SCRIPT_SAVE_PROTOCOL");
    add(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, "EFI_STATUS_CODE_RUNTIME_PROTOCOL");
    add(EFI_STATUS_CODE_SPECIFIC_DATA_GUID, "EFI_STATUS_CODE_SPECIFIC_DATA_GUID");
    add(EFI_DRIVER_BINDING_PROTOCOL_GUID, "EFI_DRIVER_BINDING_PROTOCOL");
    add(EFI_COMPONENT_NAME_PROTOCOL_GUID, "EFI_COMPONENT_NAME_PROTOCOL");
    add(EFI_DRIVER_CONFIGURATION_PROTOCOL_GUID, "EFI_DRIVER_CONFIGURATION_PROTOCOL");
    add(EFI_DRIVER_DIAGNOSTICS_PROTOCOL_GUID, "EFI_DRIVER_DIAGNOSTICS_PROTOCOL");
    add(EFI_LOADED_IMAGE_PROTOCOL_GUID, "EFI_LOADED_IMAGE_PROTOCOL");
    add(EFI_DEVICE_PATH_PROTOCOL_GUID, "EFI_DEVICE_PATH_PROTOCOL");
    add(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL");
    add(EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, "EFI_SIMPLE_TEXT_INPUT_PROTOCOL");
    add(EFI_DXE_SERVICES_TABLE_GUID, "EFI_DXE_SERVICES_TABLE");
    add(EFI_HOB_LIST_GUID, "EFI_HOB_LIST");
    return m;
  }();
  return names;
}

}  // namespace

std::string GuidToString(const EFI_GUID& g) {
  // The text takes 36 characters plus the terminator.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::optional<EFI_GUID> ParseGuid(const std::string& text) {
  // %x stores through an unsigned int, so the fields are read into wide temporaries and narrowed
  // afterwards.
  unsigned d1, d2, d3, b[8];
  // All 11 fields must convert, or there is no result. Upper and lower case digits both work.
  if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7]) != 11) {
    return std::nullopt;
  }
  EFI_GUID g{d1, static_cast<UINT16>(d2), static_cast<UINT16>(d3), {}};
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<UINT8>(b[i]);
  return g;
}

// Registering a GUID again replaces its name, built-in ones included.
void RegisterGuidName(const EFI_GUID& guid, const std::string& name) { Names()[GuidToString(guid)] = name; }

std::string GuidName(const EFI_GUID& guid) {
  std::string text = GuidToString(guid);
  // find is used because operator[] would insert an empty name for an unknown GUID.
  auto it = Names().find(text);
  return it == Names().end() ? text : it->second;
}

}  // namespace fwp
