// The I/O ports of the host bridge's two configuration mechanisms, for the
// tool, the simulated host bridge and the Linux port rights alike.
#pragma once
#include <cstdint>

// Mechanism #1: a 32-bit address register and a 32-bit data register.  Only
// a full 32-bit write to CONFIG_ADDRESS reaches it; byte accesses to 0xCF8
// and 0xCFA go to mechanism #2's registers.
const uint16_t CONFIG_ADDRESS = 0xCF8;
const uint16_t CONFIG_DATA = 0xCFC;
const uint32_t CONFIG_ENABLE = 0x80000000;  // CONFIG_ADDRESS bit 31
const uint16_t MECH1_DEVICES = 32;          // CONFIG_ADDRESS bits 15-11
const uint16_t FUNCTIONS = 8;               // CONFIG_ADDRESS bits 10-8, in mechanism #2 the
                                            // enable register's bits 3-1

// Mechanism #2: an 8-bit enable register (its key in bits 7-4, the function
// in bits 3-1) and an 8-bit forward register holding the bus.  With a
// non-zero key, device d's 256 configuration bytes appear at ports
// 0xCd00-0xCdFF of the window.
const uint16_t ENABLE_REG = 0xCF8;
const uint8_t ENABLE_KEY = 0x80;  // key 8: the window on
const uint16_t FORWARD_REG = 0xCFA;
const uint16_t WINDOW_FIRST = 0xC000;
const uint16_t WINDOW_LAST = 0xCFFF;
const uint16_t MECH2_DEVICES = 16;  // the window's 4096 ports, 256 a device
