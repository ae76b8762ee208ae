/*
 * Defines two registers; bits outside a writable mask, such as bit 0 of 0x40, stay fixed.
 */
#include "platform/machine/southbridge/LpcBridge.h"

namespace fwp {

LpcBridge::LpcBridge(uint8_t revision, uint32_t rootComplexBase) : PciFunction(kVendor, kDevice, revision, 0x060100) {
  Define(kDecodeControl, 4, kDecodeReset, 0xFFFFFF80);
  Define(kRootComplexBase, 4, rootComplexBase, kRootComplexBaseWritable);
}

}  // namespace fwp
