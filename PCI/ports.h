// The I/O port operations the configuration access needs, and the hold
// that keeps everything else away from a card while one of its registers
// holds a value that must be put back.  Each program links exactly one implementation of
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

// From port_hold to port_release nothing else runs that could reach the
// card being changed, and nothing from outside ends or stops the program.
// On Linux every signal that can be held waits, and takes effect at
// port_release.  With no operating system around the program (DOS, the
// boot image, UEFI) the hold holds the processor's interrupts: the timer,
// the keyboard, a resident driver's or the firmware's own handlers wait,
// as they would reach a card whose window is moved, or a register half
// written.  The simulated PC has nothing to hold.  Holds nest: a hold
// inside a hold is part of it, and only the outermost release lets go.
// A hold is kept short (a handful of port operations) and never spans a
// print.
void port_hold();
void port_release();
