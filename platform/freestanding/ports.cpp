// With no operating system in between (DOS in real mode, a UEFI
// application), the program may use every port: the four operations are
// the bare instructions.
#include "../x86_io.h"
#include "ports.h"

void port_out8(uint16_t port, uint8_t val)
{
    x86_outb(port, val);
}

uint8_t port_in8(uint16_t port)
{
    return x86_inb(port);
}

void port_out32(uint16_t port, uint32_t val)
{
    x86_outl(port, val);
}

uint32_t port_in32(uint16_t port)
{
    return x86_inl(port);
}

// Nothing ends a DOS or UEFI program from outside while a register is
// held: DOS looks for Ctrl-C only inside its own calls, and the program
// makes none then; the UEFI shell's Ctrl-C sets a flag that only an
// application that asks for it sees, and this one never asks.
void port_hold() {}

void port_release() {}
