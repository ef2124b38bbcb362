// The registers of a function's configuration space by their offsets, for
// the tool and the simulated devices alike.  The first 64 bytes are the
// header, whose layout (header type bits 6-0) is 0 for a plain function,
// 1 for a PCI-to-PCI bridge and 2 for a CardBus bridge; the rest belongs
// to the function (capabilities and its own registers).
#pragma once
#include <cstdint>

const uint16_t CONFIG_SPACE_SIZE = 0x100;
const uint16_t HEADER_SIZE = 0x40;

// Every layout.
const uint16_t COMMAND_REG = 0x04;
const uint16_t DECODING = 0x0003;  // command register: I/O (bit 0) and memory (bit 1) decoding on
const uint16_t CLASS_REG = 0x08;   // the revision, then the class code in bits 31-8
const uint16_t HOST_BRIDGE_CLASS = 0x0600;  // bits 31-16 of CLASS_REG: base class, subclass
const uint16_t CACHE_LINE_SIZE_REG = 0x0C;  // the latency timer follows
const uint16_t HEADER_TYPE_REG = 0x0E;
const uint8_t MULTI_FUNCTION = 0x80;  // header type: the device has functions 1-7
const uint8_t LAYOUT_BITS = 0x7F;     // header type: the layout below
// The header layouts below; higher ones are unknown.
const uint8_t PLAIN_HEADER = 0;
const uint8_t BRIDGE_HEADER = 1;
const uint8_t CARDBUS_HEADER = 2;
const uint16_t BAR0_REG = 0x10;  // the base address registers, a dword each
const uint16_t INTERRUPT_LINE_REG = 0x3C;
const uint16_t BRIDGE_CONTROL_REG = 0x3E;  // both bridge layouts

// Layout 0: six base address registers, then the expansion ROM register.
const uint16_t PLAIN_BARS = 6;
const uint16_t ROM_REG = 0x30;

// Layout 1: two base address registers, then the bus numbers (primary,
// secondary, subordinate, then the secondary latency timer) and the
// windows the bridge forwards.
const uint16_t BRIDGE_BARS = 2;
const uint16_t BRIDGE_BUS_REG = 0x18;
const uint16_t SECONDARY_BUS_REG = 0x19;  // both bridge layouts: the bus behind the bridge
const uint16_t BRIDGE_IO_BASE_REG = 0x1C;  // base, limit, secondary status
const uint16_t BRIDGE_SECONDARY_STATUS_REG = 0x1E;
const uint16_t BRIDGE_MEMORY_REG = 0x20;   // base, limit, then the prefetchable pair
const uint16_t BRIDGE_PREFETCH_BASE_REG = 0x24;
const uint16_t BRIDGE_PREFETCH_UPPER_REG = 0x28;  // base, then limit: bits 63-32
const uint16_t BRIDGE_IO_UPPER_REG = 0x30;        // base and limit: bits 31-16
const uint16_t BRIDGE_ROM_REG = 0x38;

// Layout 2: one base address register (the socket's registers), then the
// bus numbers and two memory and two I/O windows, base and limit each.
const uint16_t CARDBUS_BARS = 1;
const uint16_t CARDBUS_SECONDARY_STATUS_REG = 0x16;
const uint16_t CARDBUS_BUS_REG = 0x18;
const uint16_t CARDBUS_MEMORY_REG = 0x1C;
const uint16_t CARDBUS_IO_REG = 0x2C;
const uint16_t CARDBUS_WINDOWS = 2;  // of each kind

// The ID dword at offset 0 is the device ID above the vendor ID.  Host
// bridges known by theirs where the machine around them differs:
const uint16_t VENDOR_INTEL = 0x8086, VENDOR_AMD = 0x1022;
// Intel's PCI host bridges of 1993-95, of the years of mechanism #2: the
// 82424TX/ZX (Saturn, Saturn II: 486), the 82434LX/NX (430LX Mercury,
// 430NX Neptune: the first Pentiums; one ID, told apart by revision), the
// 82425EX (Aries: 486) and the 82450 (Orion: Pentium Pro).
const uint16_t INTEL_82424 = 0x0483, INTEL_82434 = 0x04A3, INTEL_82425EX = 0x0486, INTEL_82450 = 0x84C4;
