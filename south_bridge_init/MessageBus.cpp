// The host bridge's sideband message registers: a control word naming the operation, port and
// register goes to 0xD0 of device 0.0; the data travels through 0xD4.
#include "SouthBridgeInit.h"

UINT32 MsgBusRead(UINT8 port, UINT8 reg) {
  ConfigWrite32(HOST_BRIDGE, MSG_BUS_CONTROL, MsgBusControlWord(MSG_BUS_OPCODE_READ, port, reg));
  return ConfigRead32(HOST_BRIDGE, MSG_BUS_DATA);
}

// The data goes first: writing the control word starts the operation.
void MsgBusWrite(UINT8 port, UINT8 reg, UINT32 value) {
  ConfigWrite32(HOST_BRIDGE, MSG_BUS_DATA, value);
  ConfigWrite32(HOST_BRIDGE, MSG_BUS_CONTROL, MsgBusControlWord(MSG_BUS_OPCODE_WRITE, port, reg));
}
