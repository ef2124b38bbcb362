// The per-card displays printed under a card line.
#pragma once
#include <cstdint>

// The numbers that ask for a dump in place of a card or a register.
const uint16_t HEADER_DUMP = 0xFFFF;  // the header, offsets 0x00-0x3C
const uint16_t FULL_DUMP = 0xFFFE;    // the whole configuration space, 0x00-0xFC

// Sizes the six base address registers and the expansion ROM register
// (offset 0x30) by writing all ones, and prints a line for each that
// answers.  Decoding stays on while a register holds all ones.
void DisplayWindow(uint16_t bus, uint16_t dev, uint16_t m);

// The window report of function fn in the whole-machine scan: the
// registers its header layout has (0: 0x10-0x24 and the ROM at 0x30;
// 1, a PCI-to-PCI bridge: 0x10, 0x14 and the ROM at 0x38; 2, a CardBus
// bridge: 0x10; any other: none), sized with the function's I/O and
// memory decoding off unless it is a host bridge.
void DisplayFunctionWindow(uint16_t bus, uint16_t dev, uint16_t fn, uint16_t m, uint16_t layout);

// The window line for the register at reg, from its saved value data and
// its read-back val after the all-ones write; nothing when val is 0.  The
// expansion ROM registers (0x30, or 0x38 of a bridge) print as BIOS.
void PrintWindow(uint16_t reg, uint32_t data, uint32_t val);

// Dump rows of the configuration header (val HEADER_DUMP, offsets
// 0x00-0x3C) or of the whole configuration space (any other val,
// 0x00-0xFC) of function fn.
void DisplayRegisters(uint16_t bus, uint16_t dev, uint16_t m, uint16_t val, uint16_t fn = 0);
