// The BIOS path's entry from start.S, and the program's place in memory.
#include "bios.h"
#include "session.h"

BootDisk boot_disk;

uint16_t program_segment()
{
    uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// Called once by start.S, with what boot_sector.S found of the boot drive.
extern "C" [[noreturn]] void bios_main(uint32_t drive, uint32_t lba_calls, uint32_t sectors_per_track,
                                       uint32_t heads)
{
    boot_disk = {uint8_t(drive), lba_calls != 0, uint16_t(sectors_per_track), uint16_t(heads)};
    console_start();
    boot_session();
}
