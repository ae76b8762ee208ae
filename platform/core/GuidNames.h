// Names for GUIDs in reports and the shell; every component registers the ones it knows.
#pragma once

#include <optional>
#include <string>

#include "efi/Efi.h"

namespace fwp {

std::string GuidToString(const EFI_GUID& guid);  // "470E1529-B79E-4E32-A0FE-6A156D29F9B2"
std::optional<EFI_GUID> ParseGuid(const std::string& text);
void RegisterGuidName(const EFI_GUID& guid, const std::string& name);
// The registered name, or the GUID's text form.
std::string GuidName(const EFI_GUID& guid);

}  // namespace fwp
