// Sectors of the boot drive through INT 13h: the extended calls (42h,
// 43h) by sector number where a hard disk's BIOS has them, else the
// original calls (02h, 03h) by cylinder, head and sector.  The BIOS writes
// through to the medium before it returns; there is no cache to flush.
//
// The geometry must be the one the BIOS's cylinder, head and sector calls
// use, or a sector lands on another:
//   - a floppy's is its volume's, in the boot sector's parameter block, as
//     DOS takes it.  The drive's (INT 13h 08h) is that of the largest disk
//     it takes: a 1.44 MB disk in a 2.88 MB drive has 18 sectors a track,
//     not the drive's 36.  Nor are the extended calls used on a floppy:
//     a BIOS that has them converts numbers by the drive's geometry too;
//   - a hard disk's (a USB stick in hard-disk emulation) is the BIOS's own,
//     INT 13h 08h's, which need not be the parameter block's: the BIOS
//     converts it back to sector numbers.  It must reach every sector of
//     the volume, and where the BIOS gives none there is nothing to go by.
// Where the geometry is in doubt nothing is written, and the session says
// why.  boot_sector.S loads the program by the same rules.
#include "disk.h"

#include "bios.h"
#include "fat.h"

namespace {

const uint8_t RESET = 0x00, READ_CHS = 0x02, WRITE_CHS = 0x03, GET_PARAMETERS = 0x08,
              CHECK_EXTENSIONS = 0x41, READ_LBA = 0x42, WRITE_LBA = 0x43;
const uint16_t EXTENSIONS_ASKED = 0x55AA, EXTENSIONS_ANSWER = 0xAA55;
const uint16_t EXTENSIONS_PACKETS = 0x0001;  // CX bit 0: the calls that take a packet
const uint8_t FIRST_HARD_DISK = 0x80;
// The fields of CX and DH: a sector number of 6 bits, 10 bits of cylinder,
// 8 of head.
const uint16_t MAX_SECTORS = 63, MAX_HEADS = 256, MAX_CYLINDERS = 1024;
// A floppy drive whose motor is still spinning up fails the first tries.
const unsigned TRIES = 3;

// The extended calls' packet: one sector at segment:offset.
struct Packet {
    uint8_t size, zero;
    uint16_t count, offset, segment;
    uint32_t lba_low, lba_high;
};

bool CallOnce(uint8_t call, uint32_t lba, const void *buf)
{
    BiosRegs r = {};
    Packet packet = {sizeof(Packet), 0, 1, program_offset(buf), program_segment(), lba, 0};
    r.edx = boot_disk.drive;
    if (boot_disk.lba_calls) {
        r.eax = uint32_t(call == READ_CHS ? READ_LBA : WRITE_LBA) << 8;
        r.esi = program_offset(&packet);
    } else {
        uint32_t sector = lba % boot_disk.sectors_per_track + 1;
        uint32_t track = lba / boot_disk.sectors_per_track;
        uint32_t head = track % boot_disk.heads, cylinder = track / boot_disk.heads;
        if (cylinder >= boot_disk.cylinders)
            return false;
        r.eax = uint32_t(call) << 8 | 1;
        r.ecx = (cylinder & 0xFF) << 8 | (cylinder >> 2 & 0xC0) | sector;
        r.edx |= head << 8;
        r.ebx = program_offset(buf);
    }
    bios_int(0x13, &r);
    return !(r.flags & CARRY_FLAG);
}

bool Call(uint8_t call, uint32_t lba, const void *buf)
{
    for (unsigned i = 0; i < TRIES; i++) {
        if (CallOnce(call, lba, buf))
            return true;
        BiosRegs r = {};
        r.eax = RESET;
        r.edx = boot_disk.drive;
        bios_int(0x13, &r);
    }
    return false;
}

bool HasExtensions(uint8_t drive)
{
    BiosRegs r = {};
    r.eax = CHECK_EXTENSIONS << 8;
    r.ebx = EXTENSIONS_ASKED;
    r.edx = drive;
    bios_int(0x13, &r);
    return !(r.flags & CARRY_FLAG) && uint16_t(r.ebx) == EXTENSIONS_ANSWER &&
           (r.ecx & EXTENSIONS_PACKETS);
}

// INT 13h 08h: CL's low 6 bits the sectors a track, CH and CL's top 2 bits
// the last cylinder, DH the last head.
bool BiosGeometry(uint8_t drive)
{
    BiosRegs r = {};
    r.eax = GET_PARAMETERS << 8;
    r.edx = drive;
    bios_int(0x13, &r);
    if ((r.flags & CARRY_FLAG) || !(r.ecx & 0x3F))
        return false;
    boot_disk.sectors_per_track = uint16_t(r.ecx & 0x3F);
    boot_disk.heads = uint16_t((r.edx >> 8 & 0xFF) + 1);
    boot_disk.cylinders = uint16_t(((r.ecx >> 8 & 0xFF) | (r.ecx & 0xC0) << 2) + 1);
    return true;
}

// Whether the geometry reaches the volume's last sector.
bool Reaches(uint32_t total)
{
    uint32_t spt = boot_disk.sectors_per_track, heads = boot_disk.heads;
    return spt >= 1 && spt <= MAX_SECTORS && heads >= 1 && heads <= MAX_HEADS && total &&
           (total - 1) / spt / heads < boot_disk.cylinders;
}

}  // namespace

BootDisk boot_disk;

void disk_open(uint8_t drive)
{
    boot_disk = {drive, false, 1, 1, 1, nullptr};
    if (drive >= FIRST_HARD_DISK && HasExtensions(drive)) {
        boot_disk.lba_calls = true;
        return;
    }
    // Sector 0 is cylinder 0, head 0, sector 1 in every geometry.
    union {
        uint8_t bytes[SECTOR_SIZE];
        FatBootSector fat;
    } boot;
    if (!read_sector(0, boot.bytes)) {
        boot_disk.unwritable = "its first sector cannot be read";
        return;
    }
    uint32_t total = boot.fat.total_sectors_16 ? boot.fat.total_sectors_16 : boot.fat.total_sectors_32;
    if (drive < FIRST_HARD_DISK) {
        boot_disk = {drive, false, boot.fat.sectors_per_track, boot.fat.heads, MAX_CYLINDERS, nullptr};
        if (!Reaches(total))
            boot_disk.unwritable = "no geometry in its boot sector";
    } else if (!BiosGeometry(drive)) {
        boot_disk.unwritable = "the BIOS gives no geometry";
    } else if (!Reaches(total)) {
        boot_disk.unwritable = "beyond the BIOS's geometry";
    }
}

bool read_sector(uint32_t lba, void *buf)
{
    return Call(READ_CHS, lba, buf);
}

bool write_sector(uint32_t lba, const void *buf)
{
    return !boot_disk.unwritable && Call(WRITE_CHS, lba, buf);
}
