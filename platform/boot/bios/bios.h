// The BIOS path's own declarations, grouped by the file that defines them.
#pragma once
#include <stddef.h>
#include <cstdint>

// --- start.S ---

// The general registers of a BIOS call: loaded before it, the BIOS's
// answer after it, with the flags.  bios_int in start.S reads and writes
// them at these offsets.
struct BiosRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
    uint16_t flags;
};
static_assert(offsetof(BiosRegs, eax) == 0);
static_assert(offsetof(BiosRegs, ebx) == 4);
static_assert(offsetof(BiosRegs, ecx) == 8);
static_assert(offsetof(BiosRegs, edx) == 12);
static_assert(offsetof(BiosRegs, esi) == 16);
static_assert(offsetof(BiosRegs, edi) == 20);
static_assert(offsetof(BiosRegs, flags) == 24);
const uint16_t CARRY_FLAG = 0x0001;
const uint16_t ZERO_FLAG = 0x0040;

// Interrupt n with the registers of r.  ES is the program's segment, so a
// buffer of the program's is ES:BX or, in a packet, this segment and the
// buffer's offset.
extern "C" void bios_int(uint8_t n, BiosRegs *r);

// An interrupt with no interrupt table to go to: the processor shuts down,
// which most chipsets turn into a reset, and runs nothing more either way.
extern "C" [[noreturn]] void triple_fault();

// --- entry.cpp ---

// The program's segment, and an object's offset in it: the far pointer
// the BIOS is handed for one of the program's buffers.
uint16_t program_segment();
uint16_t program_offset(const void *p);

// --- console.cpp ---

// The screen in 80x25 text, and COM1 where a UART answers; before the
// first character.
void console_start();

// --- com1.cpp ---

// Sets COM1 up at the port the firmware lists for it (the BIOS data area's
// table; 0 where it lists none, which leaves the standard 3F8h), if a UART
// answers there; true if one does.
bool com1_start(uint16_t listed);
// Sends len characters.  A transmitter that does not take one within a
// bounded wait is given up: nothing more goes to COM1.
void com1_write(const char *text, unsigned len);
// The character received, if one waits; false with no COM1.
bool com1_read(char *c);
