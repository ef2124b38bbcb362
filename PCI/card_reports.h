// The per-card displays printed under a card line.
#pragma once
#include <cstdint>

// Sizes the six base address registers and the expansion ROM register
// (offset 0x30) by writing all ones, and prints a line for each that
// answers.  Decoding stays on while a register holds all ones.
void DisplayWindow(uint16_t bus, uint16_t dev, uint16_t m);

// The window line for the register at reg, from its saved value data and
// its read-back val after the all-ones write; nothing when val is 0.
void PrintWindow(uint16_t reg, uint32_t data, uint32_t val);

// Dump rows of the configuration header (val 0xFFFF, offsets 0x00-0x3C)
// or of the whole configuration space (any other val, 0x00-0xFC).
void DisplayRegisters(uint16_t bus, uint16_t dev, uint16_t m, uint16_t val);
