// The BIOS path's entry from start.S, and the program's place in memory.
#include "bios.h"
#include "disk.h"
#include "session.h"

uint16_t program_segment()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// The program is linked at offset 0 of its segment: an address is the offset.
uint16_t program_offset(const void *p)
{
    return uint16_t(uintptr_t(p));
}

// Called once by start.S, with the drive the BIOS booted from.
extern "C" [[noreturn]] void bios_main(uint32_t drive)
{
    disk_open(uint8_t(drive));
    console_start();
    boot_session();
}
