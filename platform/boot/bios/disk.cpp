// Sectors of the boot drive through INT 13h: the extended calls (42h,
// 43h) by sector number where the BIOS has them, else the original calls
// (02h, 03h) by cylinder, head and sector in the geometry the BIOS gives.
// The BIOS writes through to the medium before it returns; there is no
// cache to flush.
#include "bios.h"

namespace {

const uint8_t READ_CHS = 0x02, WRITE_CHS = 0x03, READ_LBA = 0x42, WRITE_LBA = 0x43;
const uint8_t RESET = 0x00;
// A floppy drive whose motor is still spinning up fails the first tries.
const unsigned TRIES = 3;

struct Packet {
    uint8_t size, zero;
    uint16_t count, offset, segment;
    uint32_t lba_low, lba_high;
};

bool CallOnce(uint8_t call, uint32_t lba, const void *buf)
{
    BiosRegs r = {};
    Packet packet = {sizeof(Packet), 0, 1, uint16_t(uint32_t(buf)), program_segment(), lba, 0};
    r.edx = boot_disk.drive;
    if (boot_disk.lba_calls) {
        r.eax = uint32_t(call == READ_CHS ? READ_LBA : WRITE_LBA) << 8;
        r.esi = uint32_t(&packet);
    } else {
        uint32_t sector = lba % boot_disk.sectors_per_track + 1;
        uint32_t track = lba / boot_disk.sectors_per_track;
        uint32_t head = track % boot_disk.heads, cylinder = track / boot_disk.heads;
        r.eax = uint32_t(call) << 8 | 1;
        r.ecx = (cylinder & 0xFF) << 8 | (cylinder >> 2 & 0xC0) | sector;
        r.edx |= head << 8;
        r.ebx = uint32_t(buf);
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

}  // namespace

bool read_sector(uint32_t lba, void *buf)
{
    return Call(READ_CHS, lba, buf);
}

bool write_sector(uint32_t lba, const void *buf)
{
    return Call(WRITE_CHS, lba, buf);
}
