// Register map of the cascaded 8259A pair and the south bridge's edge/level control registers.
#pragma once

#include "efi/Base.h"

// I/O ports. A 16-bit mask or edge/level word keeps IRQ n in bit n: the low byte belongs to the
// master (IRQ 0-7), the high byte to the slave (IRQ 8-15).
inline constexpr UINT16 PIC_MASTER_COMMAND = 0x20;    // ICW1, OCW2, OCW3
inline constexpr UINT16 PIC_MASTER_DATA = 0x21;       // ICW2-ICW4, OCW1 (the IRQ 0-7 mask)
inline constexpr UINT16 PIC_SLAVE_COMMAND = 0xA0;
inline constexpr UINT16 PIC_SLAVE_DATA = 0xA1;        // ICW2-ICW4, OCW1 (the IRQ 8-15 mask)
inline constexpr UINT16 PIC_MASTER_EDGE_LEVEL = 0x4D0;  // bit set: IRQ 0-7 level triggered
inline constexpr UINT16 PIC_SLAVE_EDGE_LEVEL = 0x4D1;   // bit set: IRQ 8-15 level triggered

// ICW1, written to the command port: starts initialisation.
inline constexpr UINT8 PIC_ICW1_SELECT = 0x10;       // D4 set marks the write as ICW1
inline constexpr UINT8 PIC_ICW1_ICW4_NEEDED = 0x01;  // IC4: an ICW4 follows
// Left clear: SNGL (0x02, cascaded mode) and LTIM (0x08, edge triggered).
inline constexpr UINT8 PIC_ICW1 = PIC_ICW1_SELECT | PIC_ICW1_ICW4_NEEDED;
static_assert(PIC_ICW1 == 0x11);

// ICW3: the master names the input its slave hangs on, the slave its cascade identity.
inline constexpr UINT8 PIC_CASCADE_IRQ = 2;
inline constexpr UINT8 PIC_ICW3_MASTER = 1u << PIC_CASCADE_IRQ;  // slave on IR2
inline constexpr UINT8 PIC_ICW3_SLAVE = PIC_CASCADE_IRQ;         // cascade identity 2
static_assert(PIC_ICW3_MASTER == 0x04 && PIC_ICW3_SLAVE == 0x02);

// ICW4: x86 processor mode, normal (not automatic) end of interrupt, not buffered.
inline constexpr UINT8 PIC_ICW4_X86_MODE = 0x01;

// OCW2, written to the command port: a non-specific end of interrupt.
inline constexpr UINT8 PIC_OCW2_NON_SPECIFIC_EOI = 0x20;

inline constexpr UINT8 PIC_IRQS_PER_CONTROLLER = 8;
inline constexpr UINT32 PIC_IRQ_COUNT = 16;
