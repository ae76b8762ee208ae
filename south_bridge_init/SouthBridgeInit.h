// SouthBridgeInit: module state and the functions of its one pass at load time.
//
// The entry point locates the boot script recorder and the platform's SOUTH_BRIDGE_POLICY_PROTOCOL,
// then configures the south bridge's functions in a fixed order, sends one command to the
// platform controller, brings up the HD Audio controller and its codecs, and sets one sideband
// bit of the host bridge. Every configuration write that resume from S3 must repeat is recorded
// as a memory write into boot script table 0.
//
// Decisions where the platform may not give the driver what it needs:
// - No SOUTH_BRIDGE_POLICY_PROTOCOL: every step reads the policy, so the whole sequence is
//   skipped (no register is touched, nothing is recorded) and the entry point still returns
//   EFI_SUCCESS.
// - No boot script recorder: the registers are programmed all the same; S3RecordMemWrite
//   returns EFI_NOT_FOUND for each record and the records are dropped.
// - The platform controller never goes idle: PlatformCtlWaitIdle gives up after
//   PLATFORM_CTL_IDLE_POLLS reads, 100 us apart (about one second). A byte is never written
//   to a busy controller: PlatformCtlCommand stops at the first failed exchange and returns
//   EFI_DEVICE_ERROR. The sequence goes on either way.
// - No DXE services table (TheDxeServices null): the HD Audio memory window cannot be
//   allocated. HdaInitialize fails as a failed allocation would, with EFI_NOT_FOUND, before
//   any window exists; the flag stays FALSE and step 4 turns the controller off.
// - HdaTrafficClass above 7: there is no such traffic class, so the second virtual channel is
//   not set up at all (no writes, no records) rather than writing a bit outside the map.
// - VerbTableCount non-zero with VerbTables null: no policy table is examined.
#pragma once

#include "lib/DriverSupportLib.h"
#include "protocols/BootScriptSave.h"
#include "protocols/SouthBridgePolicy.h"
#include "SouthBridgeRegisters.h"

// ---- module state, set by the entry point ----
extern EFI_HANDLE TheImageHandle;                       // owner of the HD Audio window
extern EFI_BOOT_SCRIPT_SAVE_PROTOCOL* TheBootScriptSave;  // null when no recorder is installed
extern SOUTH_BRIDGE_POLICY_PROTOCOL* ThePolicy;         // null when the platform has none
extern UINT8 LpcRevision;                               // revision ID of 31.0, read at step 0
extern UINT32 RecordScratch;                            // the value of the record being written

EFI_STATUS EFIAPI SouthBridgeInitEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// The device sequence; needs ThePolicy.
void ConfigureSouthBridgeDevices();

// One memory-write record of `count` units at `address` from `buffer`, through the recorder.
// EFI_NOT_FOUND without a recorder; otherwise EFI_SUCCESS whatever the recorder returned.
EFI_STATUS S3RecordMemWrite(UINT16 tableName, EFI_BOOT_SCRIPT_WIDTH width, UINT64 address, UINTN count,
                            VOID* buffer);

// Sideband message registers of the host bridge.
UINT32 MsgBusRead(UINT8 port, UINT8 reg);
void MsgBusWrite(UINT8 port, UINT8 reg, UINT32 value);

// Platform controller exchanges. The write helpers return 0 on success, non-zero when the
// controller stayed busy: before the byte (it is then not written) or after it (it was written,
// but the controller did not take it in time).
inline constexpr UINT32 PLATFORM_CTL_IDLE_POLLS = 10000;
inline constexpr UINTN PLATFORM_CTL_POLL_INTERVAL_US = 100;
EFI_STATUS PlatformCtlWaitIdle();
UINTN PlatformCtlWriteCommand(UINT8 command);
UINTN PlatformCtlWriteData(UINT8 data);
EFI_STATUS PlatformCtlCommand(BOOLEAN flag);

// HD Audio bring-up. `configured` is TRUE only when the codec loop ran to its end.
EFI_STATUS HdaInitIfEnabled(BOOLEAN* configured);
EFI_STATUS HdaInitialize(BOOLEAN* configured);
void HdaConfigureVirtualChannel();
// The memory window of the controller, valid only inside HdaInitialize.
extern UINTN HdaWindowBase;
// Get Parameter of node 0 of codec `codec`: the response, or EFI_TIMEOUT when the controller
// stayed busy or no valid result came.
EFI_STATUS HdaQueryParameter(UINT8 codec, UINT8 parameter, UINT32* response);
// Sends one verb without waiting for its response; EFI_TIMEOUT when the controller stayed busy.
EFI_STATUS HdaSendVerb(UINT32 verb);

// ---- configuration-space access through the window ----
inline UINT32 ConfigRead32(PciLocation at, UINT16 reg) { return MmioRead32(ConfigAddress(at, reg)); }
inline void ConfigWrite32(PciLocation at, UINT16 reg, UINT32 value) { MmioWrite32(ConfigAddress(at, reg), value); }
inline void ConfigOr32(PciLocation at, UINT16 reg, UINT32 bits) { ConfigWrite32(at, reg, ConfigRead32(at, reg) | bits); }
inline void ConfigAnd32(PciLocation at, UINT16 reg, UINT32 mask) { ConfigWrite32(at, reg, ConfigRead32(at, reg) & mask); }
inline UINT8 ConfigRead8(PciLocation at, UINT16 reg) { return MmioRead8(ConfigAddress(at, reg)); }
inline void ConfigWrite8(PciLocation at, UINT16 reg, UINT8 value) { MmioWrite8(ConfigAddress(at, reg), value); }
inline void ConfigOr8(PciLocation at, UINT16 reg, UINT8 bits) {
  ConfigWrite8(at, reg, static_cast<UINT8>(ConfigRead8(at, reg) | bits));
}
inline void ConfigAnd8(PciLocation at, UINT16 reg, UINT8 mask) {
  ConfigWrite8(at, reg, static_cast<UINT8>(ConfigRead8(at, reg) & mask));
}

// Records `value` as a memory write of `width` to a configuration register, into table 0.
void RecordConfigValue(PciLocation at, UINT16 reg, EFI_BOOT_SCRIPT_WIDTH width, UINT32 value);
// Reads a 32-bit register back and records the value read as a memory write into table 0.
void RecordConfig32(PciLocation at, UINT16 reg);
