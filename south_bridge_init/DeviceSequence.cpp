// The device sequence of SouthBridgeInit, in its fixed order: each south-bridge function is
// either kept (with the adjustments its revision needs) or turned off through its own
// configuration registers, and every write that resume must repeat is recorded.
#include "SouthBridgeInit.h"

namespace {

bool Enabled(UINT32 bits) { return (ThePolicy->DeviceEnables & bits) == bits; }

void RecordedStore32(PciLocation at, UINT16 reg, UINT32 value) {
  ConfigWrite32(at, reg, value);
  RecordConfig32(at, reg);
}

void RecordedOr32(PciLocation at, UINT16 reg, UINT32 bits) {
  ConfigOr32(at, reg, bits);
  RecordConfig32(at, reg);
}

// 26.0 and 30.0-30.2: one recorded control write when turned off, nothing when kept.
void TurnOffWhenDisabled(PciLocation at, UINT32 enableBits, UINT32 offBits) {
  if (!Enabled(enableBits)) RecordedOr32(at, SB_FUNCTION_CONTROL, offBits);
}

void ConfigureRootPort(PciLocation at, UINT32 enableBit) {
  if (!Enabled(enableBit)) {
    RecordedOr32(at, SB_FUNCTION_CONTROL, SB_FUNCTION_OFF);
  } else if (LpcRevision >= LPC_REVISION_ROOT_PORT_FIX_MIN) {
    ConfigOr32(at, ROOT_PORT_MISC_CONTROL, ROOT_PORT_MISC_REVISION_FIX);
  }
}

// 29.0-29.2: the I/O base and command cleared, then the function turned off.
void ConfigureUsb(PciLocation at, UINT32 enableBits) {
  if (!Enabled(enableBits)) {
    RecordedStore32(at, PCI_BAR4, 0);
    RecordedStore32(at, PCI_COMMAND, 0);
    RecordedOr32(at, SB_FUNCTION_CONTROL, SB_FUNCTION_OFF);
  } else if (LpcRevision <= LPC_REVISION_USB_FIX_MAX) {
    ConfigOr32(at, SB_FUNCTION_CONTROL, SB_USB_LEGACY_REVISION_FIX);
  }
}

void ConfigureUsb2(UINT32 enableBits) {
  bool earlyRevision = LpcRevision <= LPC_REVISION_USB2_FIX_MAX;
  if (Enabled(enableBits)) {
    if (earlyRevision) RecordedOr32(SB_USB2_29_7, SB_FUNCTION_CONTROL, SB_USB2_REVISION_FIX);
    return;
  }
  RecordedStore32(SB_USB2_29_7, PCI_BAR0, 0);
  RecordedStore32(SB_USB2_29_7, PCI_COMMAND, 0);
  if (earlyRevision) {
    RecordedOr32(SB_USB2_29_7, USB2_ACCESS_CONTROL, USB2_ACCESS_CONTROL_OFF);
    RecordedOr32(SB_USB2_29_7, USB2_PORT_CONTROL, USB2_PORT_CONTROL_OFF);
  }
}

}  // namespace

void ConfigureSouthBridgeDevices() {
  LpcRevision = ConfigRead8(LPC_BRIDGE, PCI_REVISION_ID);

  TurnOffWhenDisabled(SB_FUNCTION_26_0, SB_ENABLE_26_0, SB_FUNCTION_OFF);

  PlatformCtlCommand(FALSE);  // the result does not change the sequence

  BOOLEAN hdaConfigured = FALSE;
  HdaInitIfEnabled(&hdaConfigured);  // only the flag counts here
  if (hdaConfigured) {
    ConfigOr32(HDA_CONTROLLER, SB_FUNCTION_CONTROL, HDA_FUNCTION_KEEP);
  } else {
    RecordedOr32(HDA_CONTROLLER, SB_FUNCTION_CONTROL, HDA_FUNCTION_OFF);
  }

  ConfigureRootPort(SB_ROOT_PORT_28_0, SB_ENABLE_28_0);
  ConfigureRootPort(SB_ROOT_PORT_28_1, SB_ENABLE_28_1);

  ConfigureUsb(SB_USB_29_0, SB_ENABLE_29_0);
  ConfigureUsb(SB_USB_29_1, SB_ENABLE_29_1 | SB_ENABLE_29_0);
  ConfigureUsb(SB_USB_29_2, SB_ENABLE_29_2 | SB_ENABLE_29_0);
  ConfigureUsb2(SB_ENABLE_29_7 | SB_ENABLE_29_0);

  TurnOffWhenDisabled(SB_FUNCTION_30_0, SB_ENABLE_30_0, SB_FUNCTION_30_OFF);
  TurnOffWhenDisabled(SB_FUNCTION_30_1, SB_ENABLE_30_1 | SB_ENABLE_30_0, SB_FUNCTION_30_OFF);
  TurnOffWhenDisabled(SB_FUNCTION_30_2, SB_ENABLE_30_2 | SB_ENABLE_30_0, SB_FUNCTION_30_OFF);

  if (!Enabled(SB_ENABLE_31_0_DECODE)) {
    ConfigAnd32(LPC_BRIDGE, LPC_DECODE_CONTROL, ~LPC_DECODE_ENABLE);
    RecordConfig32(LPC_BRIDGE, LPC_DECODE_CONTROL);
  }

  UINT32 misc = MsgBusRead(MSG_BUS_MISC_PORT, MSG_BUS_MISC_REGISTER);
  if ((ThePolicy->MiscOptions & SB_MISC_SIDEBAND_BIT2_CLEAR) != 0) {
    misc &= ~MSG_BUS_MISC_BIT;
  } else {
    misc |= MSG_BUS_MISC_BIT;
  }
  MsgBusWrite(MSG_BUS_MISC_PORT, MSG_BUS_MISC_REGISTER, misc);
}
