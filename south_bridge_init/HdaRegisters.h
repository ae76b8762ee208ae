// Register map of the HD Audio controller (bus 0 device 27 function 0): its configuration
// registers, the registers of its memory window, and the codec verbs SouthBridgeInit sends.
#pragma once

#include "efi/Base.h"

// Configuration registers.
inline constexpr UINT16 HDA_CFG_COMMAND = 0x04;
inline constexpr UINT16 HDA_CFG_BAR_LOW = 0x10;
inline constexpr UINT16 HDA_CFG_BAR_HIGH = 0x14;
inline constexpr UINT16 HDA_CFG_HDCTL = 0x40;       // byte
inline constexpr UINT8 HDA_CFG_HDCTL_MODE = 0x01;
inline constexpr UINT16 HDA_CFG_TCSEL = 0x44;       // byte: low 3 bits select the traffic class
inline constexpr UINT8 HDA_CFG_TCSEL_MASK = 0x07;
inline constexpr UINT16 HDA_CFG_PM_CONTROL = 0x54;
inline constexpr UINT32 HDA_CFG_PM_WAKE_ENABLE = 0x00000100;
inline constexpr UINT16 HDA_CFG_VC0_CONTROL = 0x114;  // traffic-class map in the low byte
inline constexpr UINT16 HDA_CFG_VC1_CONTROL = 0x120;
inline constexpr UINT32 HDA_VC_TC_MAP = 0x000000FF;
inline constexpr UINT32 HDA_VC1_ID_BIT1 = 0x02000000;
inline constexpr UINT32 HDA_VC1_ID_BIT0 = 0x01000000;
inline constexpr UINT32 HDA_VC_ENABLE = 0x80000000;
inline constexpr UINT16 HDA_CFG_ROOT_COMPLEX_LINK = 0x148;  // receives the root complex base

// Memory window registers (offsets from the window base).
inline constexpr UINTN HDA_MEMORY_WINDOW_SIZE = 0x4000;
inline constexpr UINTN HDA_MEMORY_WINDOW_ALIGNMENT = 14;  // bits
inline constexpr UINT16 HDA_GCTL = 0x08;       // 32 bits
inline constexpr UINT32 HDA_GCTL_CRST = 0x00000001;
inline constexpr UINT16 HDA_WAKEEN = 0x0C;     // 16 bits
inline constexpr UINT16 HDA_STATESTS = 0x0E;   // 16 bits, write 1 to clear
inline constexpr UINT16 HDA_SDI_MASK = 0x0007;  // serial data inputs 0-2
inline constexpr UINT16 HDA_IC = 0x60;         // 32 bits: immediate command
inline constexpr UINT16 HDA_IR = 0x64;         // 32 bits: immediate response
inline constexpr UINT16 HDA_ICS = 0x68;        // 16 bits: immediate command status
inline constexpr UINT16 HDA_ICS_BUSY = 0x0001;
inline constexpr UINT16 HDA_ICS_RESULT_VALID = 0x0002;
inline constexpr UINT16 HDA_CONTROLLER_SPECIFIC = 0x1000;  // 32 bits
inline constexpr UINT32 HDA_CONTROLLER_SPECIFIC_KEEP = 0x0C000000;
inline constexpr UINT32 HDA_CONTROLLER_SPECIFIC_SET = 0x00000003;

inline constexpr UINT32 HDA_SDI_COUNT = 3;

// Timing: 100 us between polls; busy and reset polls give up after 65536 waits, the codec
// presence poll after 6 reads.
inline constexpr UINTN HDA_POLL_INTERVAL_US = 100;
inline constexpr UINT32 HDA_POLL_LIMIT = 65536;
inline constexpr UINT32 HDA_PRESENCE_READS = 6;

// Codec verbs: codec address in bits 31..28, node in 27..20, verb and payload in 19..0.
inline constexpr UINT32 HDA_CODEC_ADDRESS_SHIFT = 28;
inline constexpr UINT32 HDA_VERB_GET_PARAMETER = 0x000F0000;  // node 0, verb 0xF00
inline constexpr UINT8 HDA_PARAMETER_VENDOR_ID = 0x00;
inline constexpr UINT8 HDA_PARAMETER_REVISION_ID = 0x02;
inline constexpr UINT32 HDA_REVISION_ID_SHIFT = 8;  // the revision ID byte: bits 15..8

constexpr UINT32 HdaCodecAddress(UINT32 codec) { return codec << HDA_CODEC_ADDRESS_SHIFT; }

// The codec that gets the built-in verb list.
inline constexpr UINT32 HDA_FIXED_LIST_CODEC_ID = 0x10EC0262;
