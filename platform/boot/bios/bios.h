// The BIOS path's own pieces: the BIOS's software interrupts and the boot
// disk, shared by the console (bios.cpp) and the report file (report_file.cpp).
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

// The program's segment, for the buffers the BIOS is handed far pointers to.
uint16_t program_segment();

// The drive the PC booted from, as boot_sector.S found it.
struct BootDisk {
    uint8_t drive;
    bool lba_calls;  // INT 13h 42h/43h: no geometry needed
    uint16_t sectors_per_track, heads;
};
extern BootDisk boot_disk;

const unsigned SECTOR_SIZE = 512;
// One sector of the boot drive, read into or written from buf (in the
// program's segment).  False where the BIOS failed it, after retries.
bool read_sector(uint32_t lba, void *buf);
bool write_sector(uint32_t lba, const void *buf);
