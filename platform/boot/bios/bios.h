// The BIOS's software interrupts, as the BIOS path's pieces call them: the
// console (bios.cpp), the boot disk (disk.cpp) and the clock (clock.cpp).
#pragma once
#include <cstdint>

// The general registers of a BIOS call: loaded before it, the BIOS's
// answer after it, with the flags.
struct BiosRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t flags;
};
const uint16_t CARRY_FLAG = 0x0001;
const uint16_t ZERO_FLAG = 0x0040;

// Interrupt n with the registers of r (start.S).  ES is the program's
// segment, so a buffer of the program's is ES:BX or, in a packet, this
// segment and the buffer's offset.
extern "C" void bios_int(uint8_t n, BiosRegs *r);

// The program's segment, and an object's offset in it: the far pointer
// the BIOS is handed for one of the program's buffers.
uint16_t program_segment();
uint16_t program_offset(const void *p);
