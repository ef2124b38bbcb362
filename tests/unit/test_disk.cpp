// The boot image's disk layer (platform/boot/bios/disk.cpp) built for the
// host, the BIOS's INT 13h faked over a disk in memory, with the FAT12
// append over it: ZOBRIX.TXT appended to a 1.44 MB volume in drives whose
// BIOS answers other geometries than the volume's.  Where a sector would
// land elsewhere nothing may be written.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bios.h"
#include "disk.h"
#include "disk_fixture.h"
#include "fat.h"
#include "session.h"

namespace {

struct Geometry {
    unsigned sectors_per_track, heads, cylinders;  // sectors_per_track 0: none
};

// The drive as its BIOS presents it.
struct Drive {
    uint8_t number;      // 00h a floppy, 80h a hard disk
    bool extensions;     // INT 13h 41h-43h
    Geometry reported;   // INT 13h 08h's answer
    // Where a call by cylinder, head and sector lands: a floppy's medium
    // has its own tracks (a 1.44 MB disk 18 sectors each, whatever the
    // drive); a hard disk's BIOS converts by the geometry it reports.
    // The extended calls convert a number by the reported geometry first.
    Geometry placed;
};

Drive drive;
Image disk;
// The pointers the disk layer handed over as offsets in its segment.
std::vector<const void *> handed;

const Geometry FLOPPY_144 = {18, 2, 80}, DRIVE_288 = {36, 2, 80}, NONE = {0, 0, 0};

void *Handed(uint32_t offset)
{
    return const_cast<void *>(handed.at(offset - 1));
}

// The sector a call by cylinder, head and sector reaches; false for none.
bool Place(unsigned c, unsigned h, unsigned s, uint32_t *lba)
{
    const Geometry &g = drive.placed;
    if (s < 1 || s > g.sectors_per_track || h >= g.heads || c >= g.cylinders)
        return false;
    *lba = (c * g.heads + h) * g.sectors_per_track + s - 1;
    return (*lba + 1) * SECTOR_SIZE <= disk.size();
}

bool Transfer(bool write, uint32_t lba, void *buf)
{
    uint8_t *sector = &disk[lba * SECTOR_SIZE];
    if (write)
        memcpy(sector, buf, SECTOR_SIZE);
    else
        memcpy(buf, sector, SECTOR_SIZE);
    return true;
}

// The extended calls' packet, as the BIOS reads it (from wherever the
// caller put it: copied out, as it need not be aligned for the 64 bits).
struct Packet {
    uint8_t size, zero;
    uint16_t count, offset, segment;
    uint64_t lba;
};

bool Int13(BiosRegs *r)
{
    uint8_t ah = uint8_t(r->eax >> 8);
    if (uint8_t(r->edx) != drive.number)
        return false;
    switch (ah) {
    case 0x00:
        return true;
    case 0x02:
    case 0x03: {
        unsigned c = (r->ecx >> 8 & 0xFF) | (r->ecx & 0xC0) << 2, h = r->edx >> 8 & 0xFF;
        uint32_t lba;
        return uint8_t(r->eax) == 1 && Place(c, h, r->ecx & 0x3F, &lba) &&
               Transfer(ah == 0x03, lba, Handed(r->ebx));
    }
    case 0x08: {
        const Geometry &g = drive.reported;
        if (!g.sectors_per_track)
            return false;
        unsigned last = g.cylinders - 1;
        r->ecx = (last & 0xFF) << 8 | (last >> 2 & 0xC0) | g.sectors_per_track;
        r->edx = (g.heads - 1) << 8 | 1;
        return true;
    }
    case 0x41:
        if (!drive.extensions || uint16_t(r->ebx) != 0x55AA)
            return false;
        r->ebx = 0xAA55;
        r->ecx = 0x0001;
        return true;
    case 0x42:
    case 0x43: {
        Packet p;
        memcpy(&p, Handed(r->esi), sizeof p);
        const Geometry &g = drive.reported;
        uint32_t track = uint32_t(p.lba / g.sectors_per_track), lba;
        return drive.extensions && p.count == 1 &&
               Place(track / g.heads, track % g.heads, unsigned(p.lba % g.sectors_per_track) + 1, &lba) &&
               Transfer(ah == 0x43, lba, Handed(p.offset));
    }
    }
    return false;
}

}  // namespace

extern "C" void bios_int(uint8_t n, BiosRegs *r)
{
    ASSERT_EQ(n, 0x13);
    bool ok = Int13(r);
    r->flags = ok ? 0 : CARRY_FLAG;
    handed.clear();
}

uint16_t program_segment()
{
    return 0x1000;
}

uint16_t program_offset(const void *p)
{
    handed.push_back(p);
    return uint16_t(handed.size());
}

namespace {

struct DriveCase {
    const char *what;
    Drive drive;
    bool writable;
};

const Geometry HARD_DISK = {63, 16, 20};

}  // namespace

using Disk = VolumeTest;

// A 1.44 MB volume (zobrix.img's) in each drive: three runs appended, then
// fsck.fat finds the volume clean and mtype reads the runs back; or, where
// the geometry is in doubt, each append says why, and not a byte changes.
TEST_F(Disk, AppendsLandWhereTheVolumeSaysOrNowhere)
{
    const DriveCase cases[] = {
        {"floppy in a 2.88 MB drive", {0x00, false, DRIVE_288, FLOPPY_144}, true},
        {"floppy in a 2.88 MB drive whose BIOS has the extended calls",
         {0x00, true, DRIVE_288, FLOPPY_144}, true},
        {"USB stick as a hard disk, extended calls", {0x80, true, HARD_DISK, HARD_DISK}, true},
        {"hard disk without extended calls, the BIOS's geometry",
         {0x80, false, HARD_DISK, HARD_DISK}, true},
        // The parameter block's geometry would place the FATs right, the
        // root folder (cylinder 1) elsewhere.
        {"hard disk whose BIOS gives no geometry", {0x80, false, NONE, {18, 4, 40}}, false},
        {"hard disk whose BIOS's geometry ends before the volume",
         {0x80, false, {17, 4, 40}, {17, 4, 40}}, false},
        {"USB stick as a floppy, the BIOS converting by another geometry",
         {0x00, false, HARD_DISK, HARD_DISK}, false},
    };
    for (const DriveCase &k : cases) {
        SCOPED_TRACE(k.what);
        drive = k.drive;
        disk = MakeVolume("-f 1440 -R 22");
        const Image before = disk;
        disk_open(drive.number);
        std::string all;
        for (size_t n : {700, 20000, 5}) {
            std::string text = RunText(n);
            const char *why = boot_append_report(text.data(), unsigned(text.size()));
            if (k.writable) {
                EXPECT_EQ(why, nullptr) << why;
            } else {
                EXPECT_NE(why, nullptr) << "written";
                EXPECT_STRNE(why, MEDIUM_REFUSED) << "says not why";
            }
            all += text;
        }
        if (!k.writable) {
            EXPECT_TRUE(disk == before) << "written to";
            continue;
        }
        Fsck f = CheckVolume(disk);
        EXPECT_EQ(f.status, 0) << f.said;
        EXPECT_EQ(ReadBack(disk, "ZOBRIX.TXT"), all);
    }
}

// A floppy's boot sector that gives no geometry leaves nothing to go by.
TEST_F(Disk, FloppyWithoutGeometryInItsBootSectorIsNotWritten)
{
    drive = {0x00, false, DRIVE_288, FLOPPY_144};
    disk = MakeVolume("-f 1440");
    const size_t spt = offsetof(FatBootSector, sectors_per_track);
    disk[spt] = disk[spt + 1] = 0;
    const Image before = disk;
    disk_open(drive.number);
    const char *why = boot_append_report("x", 1);
    ASSERT_NE(why, nullptr);
    EXPECT_STRNE(why, MEDIUM_REFUSED);
    EXPECT_TRUE(disk == before);
}
