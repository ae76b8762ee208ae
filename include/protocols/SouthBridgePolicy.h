// The platform's south-bridge policy: which functions of the south bridge stay enabled, how the
// HD Audio controller and its codecs are set up, and the codec verb tables to send. Produced by
// a platform driver; SouthBridgeInit reads it as a record at its entry point.
#pragma once

#include "efi/Base.h"

inline constexpr EFI_GUID SOUTH_BRIDGE_POLICY_PROTOCOL_GUID = {
    0xF617B358, 0x12CF, 0x414A, {0xA0, 0x69, 0x60, 0x67, 0x7B, 0xDA, 0x13, 0xB3}};

// One codec verb table: verbs sent, exactly as stored, to every codec whose vendor/device ID and
// revision ID byte match. The table holds 4 x (GroupCountA + GroupCountB) 32-bit verbs.
struct HdaVerbTableHeader {
  UINT32 CodecId;        // vendor ID in bits 31..16, device ID in bits 15..0
  UINT16 Reserved0;      // not read
  UINT8 CodecRevision;   // the revision ID byte (bits 15..8 of the Revision ID parameter)
  UINT8 Reserved1;       // not read
  UINT16 GroupCountA;
  UINT16 GroupCountB;
  const UINT32* Verbs;   // may be null: the table is then skipped
};
static_assert(sizeof(HdaVerbTableHeader) == 16);
static_assert(offsetof(HdaVerbTableHeader, CodecId) == 0);
static_assert(offsetof(HdaVerbTableHeader, CodecRevision) == 6);
static_assert(offsetof(HdaVerbTableHeader, GroupCountA) == 8);
static_assert(offsetof(HdaVerbTableHeader, GroupCountB) == 10);
static_assert(offsetof(HdaVerbTableHeader, Verbs) == 12);

// DeviceEnables: one bit per function, 1 = enabled.
inline constexpr UINT32 SB_ENABLE_26_0 = 0x0002;
inline constexpr UINT32 SB_ENABLE_HDA = 0x000C;      // either bit brings up HD Audio (27.0)
inline constexpr UINT32 SB_ENABLE_28_0 = 0x0010;
inline constexpr UINT32 SB_ENABLE_28_1 = 0x0020;
inline constexpr UINT32 SB_ENABLE_29_0 = 0x0040;     // also the master enable of 29.1, 29.2, 29.7
inline constexpr UINT32 SB_ENABLE_29_1 = 0x0080;
inline constexpr UINT32 SB_ENABLE_29_2 = 0x0100;
inline constexpr UINT32 SB_ENABLE_29_7 = 0x0200;
inline constexpr UINT32 SB_ENABLE_30_0 = 0x0400;     // also the master enable of 30.1, 30.2
inline constexpr UINT32 SB_ENABLE_30_1 = 0x0800;
inline constexpr UINT32 SB_ENABLE_30_2 = 0x1000;
inline constexpr UINT32 SB_ENABLE_31_0_DECODE = 0x2000;  // 31.0 register 0x40 bit 31 kept
inline constexpr UINT32 SB_ENABLE_ALL = 0x3FFE;

// HdaOptions bits.
inline constexpr UINT8 SB_HDA_WAKE_ENABLE = 0x01;
inline constexpr UINT8 SB_HDA_SECOND_VC = 0x04;
// MiscOptions bits.
inline constexpr UINT8 SB_MISC_SIDEBAND_BIT2_CLEAR = 0x01;

struct SOUTH_BRIDGE_POLICY_PROTOCOL {
  UINT32 Revision;                   // not read by SouthBridgeInit
  UINT32 DeviceEnables;
  UINT8 HdaTrafficClass;             // 0..7
  UINT8 HdaOptions;
  UINT8 VerbTableCount;
  UINT8 Reserved0;
  const HdaVerbTableHeader* VerbTables;  // VerbTableCount records
  UINT8 Reserved1[8];
  UINT8 MiscOptions;
  UINT8 Reserved2[3];
};
static_assert(sizeof(SOUTH_BRIDGE_POLICY_PROTOCOL) == 28);
static_assert(offsetof(SOUTH_BRIDGE_POLICY_PROTOCOL, DeviceEnables) == 4);
static_assert(offsetof(SOUTH_BRIDGE_POLICY_PROTOCOL, HdaTrafficClass) == 8);
static_assert(offsetof(SOUTH_BRIDGE_POLICY_PROTOCOL, HdaOptions) == 9);
static_assert(offsetof(SOUTH_BRIDGE_POLICY_PROTOCOL, VerbTableCount) == 10);
static_assert(offsetof(SOUTH_BRIDGE_POLICY_PROTOCOL, VerbTables) == 12);
static_assert(offsetof(SOUTH_BRIDGE_POLICY_PROTOCOL, MiscOptions) == 24);

inline constexpr UINT32 SOUTH_BRIDGE_POLICY_REVISION = 1;
