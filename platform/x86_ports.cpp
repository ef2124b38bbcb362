// The port operations on a real x86 PC, for every platform that reaches
// the ports (Linux once main has the right to them, DOS in real mode, a
// UEFI application): the bare instructions.  A 32-bit access is one inl
// or outl, never split: the host bridge latches CONFIG_ADDRESS only on a
// full 32-bit write.
#include "ports.h"

void port_out8(uint16_t port, uint8_t val)
{
    asm volatile("outb %0, %1" : : "a"(val), "Nd"(port));
}

uint8_t port_in8(uint16_t port)
{
    uint8_t val;
    asm volatile("inb %1, %0" : "=a"(val) : "Nd"(port));
    return val;
}

void port_out32(uint16_t port, uint32_t val)
{
    asm volatile("outl %0, %1" : : "a"(val), "Nd"(port));
}

uint32_t port_in32(uint16_t port)
{
    uint32_t val;
    asm volatile("inl %1, %0" : "=a"(val) : "Nd"(port));
    return val;
}
