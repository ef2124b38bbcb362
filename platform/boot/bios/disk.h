// The drive the PC booted from, sector by sector, through the BIOS's
// INT 13h (disk.cpp).
#pragma once
#include <stdint.h>

const unsigned SECTOR_SIZE = 512;

// How the drive's sectors are reached: by number with the extended calls,
// or by cylinder, head and sector in the geometry the BIOS's own calls use
// for this drive.
struct BootDisk {
    uint8_t drive;
    bool lba_calls;  // INT 13h 42h/43h: no geometry needed
    uint16_t sectors_per_track, heads, cylinders;
    // Why no sector may be written, in a few words for the session to show
    // (its geometry is in doubt); nullptr where writing is safe.
    const char *unwritable;
};
extern BootDisk boot_disk;

// Finds how to reach the sectors of drive (00h a floppy, 80h and up a hard
// disk), before the first read or write.
void disk_open(uint8_t drive);

// One sector of the boot drive, read into or written from buf (in the
// program's segment).  False where the BIOS failed it, after retries, or
// where the sector cannot be reached or written safely.
bool read_sector(uint32_t lba, void *buf);
bool write_sector(uint32_t lba, const void *buf);
