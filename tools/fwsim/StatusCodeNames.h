// Status code types and values spelled out where the platform knows them: the kind and severity
// of a type; the class, subclass and operation of a value.
#pragma once

#include <cstdint>
#include <string>

namespace fwsim {

std::string StatusCodeTypeName(uint32_t type);    // "error (minor)", "progress", ...
std::string StatusCodeValueName(uint32_t type, uint32_t value);  // "software / DXE boot-service driver: init end"

}  // namespace fwsim
