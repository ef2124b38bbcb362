// The four I/O port operations the configuration access needs.
// Each program links exactly one implementation of them: the x86 port
// instructions for the real machine, the simulated PC for zobrix-sim and
// the tests.
#pragma once
#include <cstdint>

void port_out8(uint16_t port, uint8_t val);
uint8_t port_in8(uint16_t port);
// A 32-bit access must be one full access: the host bridge latches
// CONFIG_ADDRESS only on a full 32-bit write to 0xCF8.
void port_out32(uint16_t port, uint32_t val);
uint32_t port_in32(uint16_t port);
