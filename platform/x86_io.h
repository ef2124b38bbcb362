// The x86 port instructions, for every platform that may use them.  A
// 32-bit access is one inl or outl, never split: the host bridge latches
// CONFIG_ADDRESS only on a full 32-bit write.
#pragma once
#include <stdint.h>

inline void x86_outb(uint16_t port, uint8_t val)
{
    asm volatile("outb %0, %1" : : "a"(val), "Nd"(port));
}

inline uint8_t x86_inb(uint16_t port)
{
    uint8_t val;
    asm volatile("inb %1, %0" : "=a"(val) : "Nd"(port));
    return val;
}

inline void x86_outl(uint16_t port, uint32_t val)
{
    asm volatile("outl %0, %1" : : "a"(val), "Nd"(port));
}

inline uint32_t x86_inl(uint16_t port)
{
    uint32_t val;
    asm volatile("inl %1, %0" : "=a"(val) : "Nd"(port));
    return val;
}
