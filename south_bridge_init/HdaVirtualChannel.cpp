// The HD Audio controller's second virtual channel: one traffic class moved from VC0 to VC1.
// Runs only when the policy asks for it and names a traffic class that exists (0-7).
#include "HdaRegisters.h"
#include "SouthBridgeInit.h"

namespace {
constexpr UINT8 HDA_TRAFFIC_CLASS_MAX = 7;
}  // namespace

void HdaConfigureVirtualChannel() {
  if ((ThePolicy->HdaOptions & SB_HDA_SECOND_VC) == 0) return;
  UINT8 tc = ThePolicy->HdaTrafficClass;
  if (tc > HDA_TRAFFIC_CLASS_MAX) return;
  UINT32 tcBit = 1u << tc;

  UINT8 select = static_cast<UINT8>((ConfigRead8(HDA_CONTROLLER, HDA_CFG_TCSEL) & ~HDA_CFG_TCSEL_MASK) |
                                    (tc & HDA_CFG_TCSEL_MASK));
  ConfigWrite8(HDA_CONTROLLER, HDA_CFG_TCSEL, select);
  RecordConfigValue(HDA_CONTROLLER, HDA_CFG_TCSEL, EfiBootScriptWidthUint8, select);

  UINT32 vc1 = (ConfigRead32(HDA_CONTROLLER, HDA_CFG_VC1_CONTROL) & ~HDA_VC1_ID_BIT1) | HDA_VC1_ID_BIT0;
  ConfigWrite32(HDA_CONTROLLER, HDA_CFG_VC1_CONTROL, vc1);
  vc1 = (vc1 & ~HDA_VC_TC_MAP) | tcBit;
  ConfigWrite32(HDA_CONTROLLER, HDA_CFG_VC1_CONTROL, vc1);

  UINT32 vc0 = ConfigRead32(HDA_CONTROLLER, HDA_CFG_VC0_CONTROL) & (HDA_VC_TC_MAP & ~tcBit);
  ConfigWrite32(HDA_CONTROLLER, HDA_CFG_VC0_CONTROL, vc0);
  RecordConfigValue(HDA_CONTROLLER, HDA_CFG_VC0_CONTROL, EfiBootScriptWidthUint32, vc0);

  ConfigOr32(HDA_CONTROLLER, HDA_CFG_VC1_CONTROL, HDA_VC_ENABLE);
  RecordConfig32(HDA_CONTROLLER, HDA_CFG_VC1_CONTROL);
}
