// HD Audio bring-up: a temporary memory window for the controller at 27.0, the link taken
// through reset, the codecs found on the serial data inputs, identified through the immediate
// command interface and sent their verbs; then the window is released on every path.
#include "HdaRegisters.h"
#include "SouthBridgeInit.h"

UINTN HdaWindowBase;

namespace {

// The built-in list for codec 0x10EC0262: node 0x01, verbs 0x720-0x723. The codec address is
// put into bits 31..28 when sent.
constexpr UINT32 HdaFixedVerbList[] = {0x00172000, 0x0017213C, 0x0017224D, 0x00172310};

UINT32 Read32(UINT16 reg) { return MmioRead32(HdaWindowBase + reg); }
void Write32(UINT16 reg, UINT32 value) { MmioWrite32(HdaWindowBase + reg, value); }
UINT16 Read16(UINT16 reg) { return MmioRead16(HdaWindowBase + reg); }
void Write16(UINT16 reg, UINT16 value) { MmioWrite16(HdaWindowBase + reg, value); }

void Stall() { TheBootServices->Stall(HDA_POLL_INTERVAL_US); }

// Polls until (register AND mask) == expected, 100 us apart, at most HDA_POLL_LIMIT waits.
EFI_STATUS WaitFor32(UINT16 reg, UINT32 mask, UINT32 expected) {
  for (UINT32 wait = 0; wait < HDA_POLL_LIMIT; ++wait) {
    if ((Read32(reg) & mask) == expected) return EFI_SUCCESS;
    Stall();
  }
  return EFI_TIMEOUT;
}

EFI_STATUS WaitFor16(UINT16 reg, UINT16 mask, UINT16 expected) {
  for (UINT32 wait = 0; wait < HDA_POLL_LIMIT; ++wait) {
    if ((Read16(reg) & mask) == expected) return EFI_SUCCESS;
    Stall();
  }
  return EFI_TIMEOUT;
}

// Sets then clears CRST, waits for the link to enter reset, then takes it out again.
EFI_STATUS ResetLink() {
  Write32(HDA_GCTL, Read32(HDA_GCTL) | HDA_GCTL_CRST);
  MmioWrite8(HdaWindowBase + HDA_STATESTS,
             static_cast<UINT8>(MmioRead8(HdaWindowBase + HDA_STATESTS) | HDA_SDI_MASK));
  Write32(HDA_GCTL, Read32(HDA_GCTL) & ~HDA_GCTL_CRST);
  EFI_STATUS status = WaitFor32(HDA_GCTL, HDA_GCTL_CRST, 0);
  if (EFI_ERROR(status)) return status;
  Write32(HDA_GCTL, Read32(HDA_GCTL) | HDA_GCTL_CRST);
  return WaitFor32(HDA_GCTL, HDA_GCTL_CRST, HDA_GCTL_CRST);
}

// The serial data inputs with a codec, from STATESTS: up to HDA_PRESENCE_READS reads.
UINT16 FindCodecs() {
  for (UINT32 read = 0; read < HDA_PRESENCE_READS; ++read) {
    UINT16 present = static_cast<UINT16>(Read16(HDA_STATESTS) & HDA_SDI_MASK);
    if (present != 0) return present;
    Stall();
  }
  return 0;
}

// Sends `count` verbs in order, each ORed with `address`; stops at the first that cannot go.
void SendVerbs(const UINT32* verbs, UINT32 count, UINT32 address) {
  for (UINT32 i = 0; i < count; ++i) {
    if (EFI_ERROR(HdaSendVerb(verbs[i] | address))) return;
  }
}

// Every policy table that matches the codec's ID and revision, in array order.
void SendPolicyTables(UINT32 codecId, UINT8 revision) {
  const HdaVerbTableHeader* tables = ThePolicy->VerbTables;
  if (tables == nullptr) return;
  for (UINT32 k = 0; k < ThePolicy->VerbTableCount; ++k) {
    const HdaVerbTableHeader& table = tables[k];
    if (table.CodecId != codecId || table.CodecRevision != revision || table.Verbs == nullptr) continue;
    UINT32 count = 4 * (UINT32{table.GroupCountA} + UINT32{table.GroupCountB});
    SendVerbs(table.Verbs, count, 0);
  }
}

// Identifies the codec at input `sdi` and sends its verbs. EFI_TIMEOUT when a query fails.
EFI_STATUS ConfigureCodec(UINT8 sdi) {
  if ((ThePolicy->HdaOptions & SB_HDA_WAKE_ENABLE) != 0) {
    Write16(HDA_WAKEEN, static_cast<UINT16>(Read16(HDA_WAKEEN) | HDA_SDI_MASK));
    ConfigOr32(HDA_CONTROLLER, HDA_CFG_PM_CONTROL, HDA_CFG_PM_WAKE_ENABLE);
  }
  UINT32 codecId = 0;
  UINT32 revisionParameter = 0;
  EFI_STATUS status = HdaQueryParameter(sdi, HDA_PARAMETER_VENDOR_ID, &codecId);
  if (EFI_ERROR(status)) return status;
  status = HdaQueryParameter(sdi, HDA_PARAMETER_REVISION_ID, &revisionParameter);
  if (EFI_ERROR(status)) return status;
  UINT8 revision = static_cast<UINT8>(revisionParameter >> HDA_REVISION_ID_SHIFT);

  if (codecId == HDA_FIXED_LIST_CODEC_ID) {
    SendVerbs(HdaFixedVerbList, sizeof HdaFixedVerbList / sizeof HdaFixedVerbList[0], HdaCodecAddress(sdi));
  }
  SendPolicyTables(codecId, revision);
  return EFI_SUCCESS;
}

// Steps that need the window; the caller releases it whatever they return.
EFI_STATUS BringUpThroughWindow(BOOLEAN* configured) {
  ConfigWrite32(HDA_CONTROLLER, HDA_CFG_BAR_LOW, static_cast<UINT32>(HdaWindowBase));
  ConfigWrite32(HDA_CONTROLLER, HDA_CFG_BAR_HIGH, 0);
  ConfigOr8(HDA_CONTROLLER, HDA_CFG_COMMAND, PCI_COMMAND_MEMORY_SPACE | PCI_COMMAND_BUS_MASTER);

  Write32(HDA_CONTROLLER_SPECIFIC,
          (Read32(HDA_CONTROLLER_SPECIFIC) & HDA_CONTROLLER_SPECIFIC_KEEP) | HDA_CONTROLLER_SPECIFIC_SET);

  EFI_STATUS status = ResetLink();
  if (EFI_ERROR(status)) return status;

  UINT16 present = FindCodecs();
  if (present == 0) {
    Write32(HDA_GCTL, Read32(HDA_GCTL) & ~HDA_GCTL_CRST);  // nothing to talk to: hold the link in reset
    return EFI_SUCCESS;
  }
  for (UINT8 sdi = 0; sdi < HDA_SDI_COUNT; ++sdi) {
    if ((present & (1u << sdi)) == 0) continue;
    status = ConfigureCodec(sdi);
    if (EFI_ERROR(status)) return status;
  }

  *configured = TRUE;
  RecordConfigValue(HDA_CONTROLLER, HDA_CFG_HDCTL, EfiBootScriptWidthUint8, ConfigRead8(HDA_CONTROLLER, HDA_CFG_HDCTL));
  HdaConfigureVirtualChannel();
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS HdaSendVerb(UINT32 verb) {
  if (EFI_ERROR(WaitFor16(HDA_ICS, HDA_ICS_BUSY, 0))) return EFI_TIMEOUT;
  Write32(HDA_IC, verb);
  Write16(HDA_ICS, static_cast<UINT16>(Read16(HDA_ICS) | HDA_ICS_BUSY | HDA_ICS_RESULT_VALID));
  return EFI_SUCCESS;
}

// The response is returned through `response` so that no answer can be mistaken for a status.
EFI_STATUS HdaQueryParameter(UINT8 codec, UINT8 parameter, UINT32* response) {
  if (EFI_ERROR(HdaSendVerb(HdaCodecAddress(codec) + HDA_VERB_GET_PARAMETER + parameter))) return EFI_TIMEOUT;
  if (EFI_ERROR(WaitFor16(HDA_ICS, HDA_ICS_BUSY | HDA_ICS_RESULT_VALID, HDA_ICS_RESULT_VALID))) return EFI_TIMEOUT;
  *response = Read32(HDA_IR);
  return EFI_SUCCESS;
}

EFI_STATUS HdaInitialize(BOOLEAN* configured) {
  *configured = FALSE;
  ConfigOr32(HDA_CONTROLLER, HDA_CFG_ROOT_COMPLEX_LINK,
             ConfigRead32(LPC_BRIDGE, LPC_ROOT_COMPLEX_BASE) & LPC_ROOT_COMPLEX_BASE_MASK);
  ConfigOr8(HDA_CONTROLLER, HDA_CFG_HDCTL, HDA_CFG_HDCTL_MODE);

  // Without the DXE services table there is no way to get a window: fail as a failed
  // allocation would, before anything needs releasing.
  if (TheDxeServices == nullptr) return EFI_NOT_FOUND;
  EFI_PHYSICAL_ADDRESS base = 0;
  EFI_STATUS status = TheDxeServices->AllocateMemorySpace(EfiGcdAllocateAnySearchBottomUp,
                                                          EfiGcdMemoryTypeMemoryMappedIo, HDA_MEMORY_WINDOW_ALIGNMENT,
                                                          HDA_MEMORY_WINDOW_SIZE, &base, TheImageHandle, nullptr);
  if (EFI_ERROR(status)) return status;
  HdaWindowBase = static_cast<UINTN>(base);

  status = BringUpThroughWindow(configured);

  ConfigAnd8(HDA_CONTROLLER, HDA_CFG_COMMAND, static_cast<UINT8>(~PCI_COMMAND_MEMORY_SPACE));
  ConfigWrite32(HDA_CONTROLLER, HDA_CFG_BAR_LOW, 0);
  ConfigWrite32(HDA_CONTROLLER, HDA_CFG_BAR_HIGH, 0);
  TheDxeServices->FreeMemorySpace(base, HDA_MEMORY_WINDOW_SIZE);
  HdaWindowBase = 0;
  return status;
}

EFI_STATUS HdaInitIfEnabled(BOOLEAN* configured) {
  *configured = FALSE;
  if ((ThePolicy->DeviceEnables & SB_ENABLE_HDA) == 0) return EFI_SUCCESS;
  EFI_STATUS status = HdaInitialize(configured);
  return EFI_ERROR(status) ? status : EFI_SUCCESS;
}
