// ZOBRIX.TXT on the boot medium's FAT12 volume, appended to sector by
// sector.  Every reader must find the file whole: the UEFI firmware's FAT
// driver, for one, refuses to write into a file whose directory entry and
// cluster chain disagree.  So each append writes the data first, then the
// cluster chain into every copy of the FAT, then the directory entry's
// size, each on the medium before the next; a PC switched off in between
// leaves at worst clusters that no file owns, never a file that claims
// clusters it has not got.  Nothing is kept from one append to the next:
// each reads the volume afresh.
#include "bios.h"
#include "session.h"

namespace {

// The volume as its boot sector's parameter block describes it.
struct Volume {
    uint32_t fat_start, fat_sectors, fats;
    uint32_t root_start, root_sectors;
    uint32_t data_start, cluster_sectors, clusters;
};

// A directory entry holds a short name as eleven characters, the name and
// the extension each padded with blanks, the dot left out.
struct ShortName {
    uint8_t c[11];
};

constexpr ShortName MakeShortName(const char *name)
{
    ShortName n{};
    unsigned i = 0, j = 0;
    for (; name[i] && name[i] != '.'; i++)
        n.c[j++] = uint8_t(name[i]);
    while (j < 8)
        n.c[j++] = ' ';
    for (i += name[i] == '.'; name[i]; i++)
        n.c[j++] = uint8_t(name[i]);
    while (j < sizeof n.c)
        n.c[j++] = ' ';
    return n;
}

constexpr ShortName REPORT_NAME = MakeShortName(REPORT_FILE);
// FAT12 has at most this many clusters; from here on a volume is FAT16.
const uint32_t FAT12_LIMIT = 4085;
const uint16_t END_OF_CHAIN = 0xFFF;
const uint16_t FIRST_CLUSTER = 2;

// Directory entries: 32 bytes each.
const unsigned ENTRY_SIZE = 32;
const uint8_t ENTRY_FREE = 0xE5, ENTRY_END = 0x00;
const uint8_t ATTR_VOLUME = 0x08, ATTR_DIRECTORY = 0x10, ATTR_ARCHIVE = 0x20;
const unsigned AT_ATTR = 11, AT_CREATED = 14, AT_ACCESSED = 18, AT_WRITTEN = 22, AT_CLUSTER = 26,
               AT_SIZE = 28;

uint8_t sector[SECTOR_SIZE];

uint32_t Get16(const uint8_t *p)
{
    return p[0] | uint32_t(p[1]) << 8;
}

uint32_t Get32(const uint8_t *p)
{
    return Get16(p) | Get16(p + 2) << 16;
}

void Put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t *p, uint32_t v)
{
    Put16(p, v);
    Put16(p + 2, v >> 16);
}

bool ReadVolume(Volume *v)
{
    if (!read_sector(0, sector) || Get16(sector + 0x0B) != SECTOR_SIZE || sector[0x0D] == 0)
        return false;
    v->cluster_sectors = sector[0x0D];
    v->fat_start = Get16(sector + 0x0E);
    v->fats = sector[0x10];
    v->root_sectors = (Get16(sector + 0x11) * ENTRY_SIZE + SECTOR_SIZE - 1) / SECTOR_SIZE;
    uint32_t total = Get16(sector + 0x13) ? Get16(sector + 0x13) : Get32(sector + 0x20);
    v->fat_sectors = Get16(sector + 0x16);
    v->root_start = v->fat_start + v->fats * v->fat_sectors;
    v->data_start = v->root_start + v->root_sectors;
    if (v->fats == 0 || total <= v->data_start)
        return false;
    v->clusters = (total - v->data_start) / v->cluster_sectors;
    return v->clusters < FAT12_LIMIT;
}

// The FAT, one sector of it at a time in memory: a changed sector goes
// to every copy of the FAT before another is read.
uint8_t fat[SECTOR_SIZE];
uint32_t fat_index;
bool fat_loaded, fat_changed;

bool FatFlush(const Volume &v)
{
    for (uint32_t i = 0; fat_changed && i < v.fats; i++)
        if (!write_sector(v.fat_start + i * v.fat_sectors + fat_index, fat))
            return false;
    fat_changed = false;
    return true;
}

// The FAT's byte at offset off, in memory.
uint8_t *FatByte(const Volume &v, uint32_t off)
{
    uint32_t index = off / SECTOR_SIZE;
    if (!fat_loaded || index != fat_index) {
        if (!FatFlush(v))
            return nullptr;
        fat_loaded = read_sector(v.fat_start + index, fat);
        fat_index = index;
        if (!fat_loaded)
            return nullptr;
    }
    return fat + off % SECTOR_SIZE;
}

// Entry n is 12 bits at byte n * 1.5: the low ones of a pair of bytes for
// an even n, the high ones for an odd n.  The pair may straddle two
// sectors.
bool FatGet(const Volume &v, uint32_t n, uint16_t *val)
{
    uint32_t off = n + n / 2;
    uint8_t *lo = FatByte(v, off);
    uint8_t low = lo ? *lo : 0;
    uint8_t *hi = lo ? FatByte(v, off + 1) : nullptr;
    if (!hi)
        return false;
    uint16_t pair = uint16_t(low | *hi << 8);
    *val = uint16_t(n & 1 ? pair >> 4 : pair & 0xFFF);
    return true;
}

bool FatSet(const Volume &v, uint32_t n, uint16_t val)
{
    uint32_t off = n + n / 2;
    uint8_t *lo = FatByte(v, off);
    if (!lo)
        return false;
    *lo = uint8_t(n & 1 ? (*lo & 0x0F) | val << 4 : val);
    fat_changed = true;
    uint8_t *hi = FatByte(v, off + 1);
    if (!hi)
        return false;
    *hi = uint8_t(n & 1 ? val >> 4 : (*hi & 0xF0) | val >> 8);
    fat_changed = true;
    return true;
}

bool IsCluster(const Volume &v, uint16_t n)
{
    return n >= FIRST_CLUSTER && n < FIRST_CLUSTER + v.clusters;
}

// The first free cluster, 0 on a full volume (or an unreadable FAT).
uint16_t FreeCluster(const Volume &v)
{
    for (uint16_t n = FIRST_CLUSTER; IsCluster(v, n); n++) {
        uint16_t val;
        if (!FatGet(v, n, &val))
            return 0;
        if (val == 0)
            return n;
    }
    return 0;
}

// The PC's clock (INT 1Ah), in the FAT's packing of date and time: both
// 0 where the clock does not answer.
uint8_t FromBcd(uint32_t b)
{
    return uint8_t((b >> 4 & 0xF) * 10 + (b & 0xF));
}

void StampTime(uint8_t *at)
{
    BiosRegs t = {}, d = {};
    t.eax = 0x0200;
    d.eax = 0x0400;
    bios_int(0x1A, &t);
    bios_int(0x1A, &d);
    if ((t.flags | d.flags) & CARRY_FLAG)
        return Put32(at, 0);
    unsigned year = FromBcd(d.ecx >> 8) * 100 + FromBcd(d.ecx);
    Put16(at, FromBcd(t.ecx >> 8) << 11 | FromBcd(t.ecx) << 5 | FromBcd(t.edx >> 8) / 2);
    Put16(at + 2, (year < 1980 ? 0 : year - 1980) << 9 | FromBcd(d.edx >> 8) << 5 | FromBcd(d.edx));
}

// Where the report's directory entry lies on the medium.
struct Entry {
    uint32_t lba;
    unsigned off;
};

bool IsReport(const uint8_t *e)
{
    for (unsigned i = 0; i < sizeof REPORT_NAME.c; i++)
        if (e[i] != REPORT_NAME.c[i])
            return false;
    return !(e[AT_ATTR] & (ATTR_VOLUME | ATTR_DIRECTORY));
}

// The report's entry in the root folder, made (empty) where it is missing.
// A long-name entry never matches: its attributes hold the volume bit.
bool FindReport(const Volume &v, Entry *found)
{
    Entry free = {0, 0};
    bool end = false;
    for (uint32_t s = 0; s < v.root_sectors && !end; s++) {
        if (!read_sector(v.root_start + s, sector))
            return false;
        for (unsigned off = 0; off < SECTOR_SIZE && !end; off += ENTRY_SIZE) {
            uint8_t *e = sector + off;
            end = e[0] == ENTRY_END;
            if (end || e[0] == ENTRY_FREE) {
                if (!free.lba)
                    free = {v.root_start + s, off};
            } else if (IsReport(e)) {
                *found = {v.root_start + s, off};
                return true;
            }
        }
    }
    if (!free.lba || !read_sector(free.lba, sector))
        return false;
    uint8_t *e = sector + free.off;
    for (unsigned i = 0; i < ENTRY_SIZE; i++)
        e[i] = i < sizeof REPORT_NAME.c ? REPORT_NAME.c[i] : 0;
    e[AT_ATTR] = ATTR_ARCHIVE;
    StampTime(e + AT_CREATED);
    Put16(e + AT_ACCESSED, Get16(e + AT_CREATED + 2));
    StampTime(e + AT_WRITTEN);
    *found = free;
    return write_sector(free.lba, sector);
}

// The file's last cluster (0 for an empty file), following the chain from
// its first over as many clusters as its size needs.  A chain shorter than
// the size is a damaged file, which is left alone.
bool LastCluster(const Volume &v, uint16_t first, uint32_t size, uint16_t *last)
{
    *last = size ? first : 0;
    uint32_t cluster_bytes = v.cluster_sectors * SECTOR_SIZE;
    for (uint32_t k = size ? (size - 1) / cluster_bytes : 0; k; k--)
        if (!IsCluster(v, *last) || !FatGet(v, *last, last))
            return false;
    return !size || IsCluster(v, *last);
}

// The appended bytes, from the file's end on: a new cluster where the
// last is full, linked to the chain, and the sector that holds the end
// read first when the end is within it.  *size grows by what reached the
// medium.
bool WriteData(const Volume &v, uint16_t *first, uint16_t last, uint32_t *size,
               const char *bytes, unsigned len)
{
    uint32_t cluster_bytes = v.cluster_sectors * SECTOR_SIZE;
    while (len) {
        uint32_t in_cluster = *size % cluster_bytes;
        if (in_cluster == 0) {
            uint16_t next = FreeCluster(v);
            if (!next || !FatSet(v, next, END_OF_CHAIN) || (last && !FatSet(v, last, next)))
                return false;
            if (!last)
                *first = next;
            last = next;
        }
        uint32_t lba = v.data_start + (last - FIRST_CLUSTER) * v.cluster_sectors +
                       in_cluster / SECTOR_SIZE;
        unsigned off = *size % SECTOR_SIZE;
        unsigned n = SECTOR_SIZE - off < len ? SECTOR_SIZE - off : len;
        if (off && !read_sector(lba, sector))
            return false;
        for (unsigned i = 0; i < SECTOR_SIZE; i++)
            if (i >= off)
                sector[i] = i < off + n ? uint8_t(bytes[i - off]) : 0;
        if (!write_sector(lba, sector))
            return false;
        *size += n;
        bytes += n;
        len -= n;
    }
    return true;
}

}  // namespace

bool boot_append_report(const char *bytes, unsigned len)
{
    Volume v;
    Entry entry;
    fat_loaded = fat_changed = false;
    if (!ReadVolume(&v) || !FindReport(v, &entry))
        return false;
    uint16_t first = uint16_t(Get16(sector + entry.off + AT_CLUSTER));
    uint32_t size = Get32(sector + entry.off + AT_SIZE), old_size = size;
    uint16_t last;
    if (!LastCluster(v, first, size, &last))
        return false;
    bool whole = WriteData(v, &first, last, &size, bytes, len);
    // The chain as far as the data reached, then the size that matches it.
    if (!FatFlush(v) || !read_sector(entry.lba, sector))
        return false;
    if (size != old_size) {
        uint8_t *e = sector + entry.off;
        Put16(e + AT_CLUSTER, first);
        Put32(e + AT_SIZE, size);
        StampTime(e + AT_WRITTEN);
        Put16(e + AT_ACCESSED, Get16(e + AT_WRITTEN + 2));
        if (!write_sector(entry.lba, sector))
            return false;
    }
    return whole;
}
