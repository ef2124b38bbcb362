// The on-disk layouts of a FAT volume that the BIOS path reads and writes:
// the boot sector's BIOS parameter block and a directory entry.  Both are
// little-endian and unaligned on the medium, so the structures are packed;
// the offsets below are where DOS put each field.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The boot sector starts with a jump over the parameter block and the name
// of the system that made the volume; the parameter block (DOS 3.31's)
// follows.
struct FatBootSector {
    uint8_t jump[3];
    char made_by[8];
    uint16_t bytes_per_sector;
    uint8_t sectors_per_cluster;
    uint16_t reserved_sectors;  // the boot sector and what follows it, up to the first FAT
    uint8_t fats;               // copies of the FAT, one after the other
    uint16_t root_entries;
    uint16_t total_sectors_16;  // 0 where total_sectors_32 holds the count
    uint8_t media;              // also the low byte of the FAT's first entry
    uint16_t sectors_per_fat;
    // The medium's geometry, which DOS uses for the BIOS's cylinder, head
    // and sector calls.
    uint16_t sectors_per_track;
    uint16_t heads;
    uint32_t hidden_sectors;
    uint32_t total_sectors_32;
} __attribute__((packed));
static_assert(offsetof(FatBootSector, bytes_per_sector) == 0x0B);
static_assert(offsetof(FatBootSector, sectors_per_cluster) == 0x0D);
static_assert(offsetof(FatBootSector, fats) == 0x10);
static_assert(offsetof(FatBootSector, root_entries) == 0x11);
static_assert(offsetof(FatBootSector, total_sectors_16) == 0x13);
static_assert(offsetof(FatBootSector, media) == 0x15);
static_assert(offsetof(FatBootSector, sectors_per_fat) == 0x16);
static_assert(offsetof(FatBootSector, hidden_sectors) == 0x1C);
static_assert(offsetof(FatBootSector, total_sectors_32) == 0x20);
// boot_sector.S reads three fields by bare address where the BIOS loaded
// the sector, 7C00h: BPB_RESERVED, BPB_SPT and BPB_HEADS there.
static_assert(0x7C00 + offsetof(FatBootSector, reserved_sectors) == 0x7C0E);
static_assert(0x7C00 + offsetof(FatBootSector, sectors_per_track) == 0x7C18);
static_assert(0x7C00 + offsetof(FatBootSector, heads) == 0x7C1A);

// A directory entry: a short name as eleven characters, the name and the
// extension each padded with blanks, the dot left out.  Times and dates
// are packed as FAT packs them: hours, minutes and seconds / 2 in 5, 6
// and 5 bits; years since 1980, month and day in 7, 4 and 5.
struct FatDirEntry {
    char name[11];
    uint8_t attributes;
    uint8_t reserved;
    uint8_t created_centiseconds;
    uint16_t created_time, created_date;
    uint16_t accessed_date;
    uint16_t first_cluster_high;  // FAT32 only
    uint16_t written_time, written_date;
    uint16_t first_cluster;
    uint32_t size;
} __attribute__((packed));
static_assert(sizeof(FatDirEntry) == 32);
static_assert(offsetof(FatDirEntry, attributes) == 0x0B);
static_assert(offsetof(FatDirEntry, created_time) == 0x0E);
static_assert(offsetof(FatDirEntry, accessed_date) == 0x12);
static_assert(offsetof(FatDirEntry, written_time) == 0x16);
static_assert(offsetof(FatDirEntry, first_cluster) == 0x1A);
static_assert(offsetof(FatDirEntry, size) == 0x1C);

// The first byte of a directory entry's name: a free entry, or the end of
// the folder's entries in use.
const uint8_t FAT_ENTRY_FREE = 0xE5, FAT_ENTRY_END = 0x00;
const uint8_t FAT_ATTR_VOLUME = 0x08, FAT_ATTR_DIRECTORY = 0x10, FAT_ATTR_ARCHIVE = 0x20;
