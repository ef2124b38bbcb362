// The I/O port operations the configuration access needs, and the hold
// that keeps the program from being ended while a register holds a value
// it must put back.  Each program links exactly one implementation of
// them: the x86 port instructions for the real machine, the simulated PC
// for zobrix-sim and the tests.
#pragma once
#include <cstdint>

void port_out8(uint16_t port, uint8_t val);
uint8_t port_in8(uint16_t port);
// A 32-bit access must be one full access: the host bridge latches
// CONFIG_ADDRESS only on a full 32-bit write to 0xCF8.
void port_out32(uint16_t port, uint32_t val);
uint32_t port_in32(uint16_t port);

// From port_hold to port_release nothing from outside ends or stops the
// program: on Linux every signal that can be held waits, and takes effect
// at port_release.  DOS and UEFI programs run to their end anyway, and the
// simulated PC has nothing to lose; there both do nothing.  Holds do not
// nest.
void port_hold();
void port_release();
