// Reading fields of HII package data, which sit at any byte offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocols/Hii.h"

namespace fwp::hii {

template <typename T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The fixed size of a one-of, checkbox or numeric question's operation.
inline size_t QuestionSize(uint8_t opCode) {
  return opCode == EFI_IFR_ONE_OF_OP     ? sizeof(EFI_IFR_ONE_OF)
         : opCode == EFI_IFR_CHECKBOX_OP ? sizeof(EFI_IFR_CHECKBOX)
                                         : sizeof(EFI_IFR_NUMERIC);
}

}  // namespace fwp::hii
