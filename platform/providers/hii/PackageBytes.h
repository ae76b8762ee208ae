// Reading fields of HII package data, which sit at any byte offset.
#pragma once

#include <cstdint>
#include <cstring>

namespace fwp::hii {

template <typename T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace fwp::hii
