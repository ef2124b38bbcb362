// ZOBRIX.TXT on the boot medium's FAT12 volume, appended to sector by
// sector.  Every reader must find the file whole: the UEFI firmware's FAT
// driver, for one, refuses to write into a file whose directory entry and
// cluster chain disagree.  So each append writes the data first, then the
// cluster chain into every copy of the FAT, then the directory entry's
// size, each on the medium before the next; a PC switched off in between
// leaves at worst clusters that no file owns, never a file that claims
// clusters it has not got.  Nothing is kept from one append to the next:
// each reads the volume afresh.
#include "clock.h"
#include "disk.h"
#include "fat.h"
#include "session.h"

namespace {

// A sector in memory, as whichever layout it holds.
union Sector {
    uint8_t bytes[SECTOR_SIZE];
    FatBootSector boot;
    FatDirEntry entries[SECTOR_SIZE / sizeof(FatDirEntry)];
};

// The volume as its boot sector's parameter block describes it.
struct Volume {
    uint32_t fat_start, fat_sectors, fats;
    uint32_t root_start, root_sectors;
    uint32_t data_start, cluster_sectors, clusters;
    uint8_t media;
};

// A directory entry's name: the name and the extension each padded with
// blanks, the dot left out.
struct ShortName {
    char c[sizeof FatDirEntry::name];
};

constexpr ShortName MakeShortName(const char *name)
{
    ShortName n{};
    unsigned i = 0, j = 0;
    for (; name[i] && name[i] != '.'; i++)
        n.c[j++] = name[i];
    while (j < 8)
        n.c[j++] = ' ';
    for (i += name[i] == '.'; name[i]; i++)
        n.c[j++] = name[i];
    while (j < sizeof n.c)
        n.c[j++] = ' ';
    return n;
}

constexpr ShortName REPORT_NAME = MakeShortName(REPORT_FILE);
// FAT12 has at most this many clusters; from here on a volume is FAT16.
const uint32_t FAT12_LIMIT = 4085;
const uint16_t END_OF_CHAIN = 0xFFF;
const uint16_t FIRST_CLUSTER = 2;

const char NOT_FAT12[] = "not a FAT12 volume";
const char FAT_ELSEWHERE[] = "its FAT is not where it says";

Sector sector;

// Each copy of the FAT starts with two entries no cluster uses: the media
// byte with the upper bits set, and an end of chain.  A copy that does
// not was read from another sector than the parameter block names: the
// volume is damaged, or the BIOS places sectors by another geometry than
// the one the disk layer gave it (a USB stick in floppy emulation).
bool FatCopiesInPlace(const Volume &v)
{
    for (uint32_t i = 0; i < v.fats; i++) {
        if (!read_sector(v.fat_start + i * v.fat_sectors, sector.bytes))
            return false;
        const uint8_t *b = sector.bytes;
        if (b[0] != v.media || (b[1] & 0x0F) != 0x0F || b[2] != 0xFF)
            return false;
    }
    return true;
}

// nullptr where the volume is a FAT12 volume in its place; else why not.
const char *ReadVolume(Volume *v)
{
    if (!read_sector(0, sector.bytes))
        return MEDIUM_REFUSED;
    const FatBootSector &b = sector.boot;
    if (b.bytes_per_sector != SECTOR_SIZE || b.sectors_per_cluster == 0 || b.fats == 0)
        return NOT_FAT12;
    v->cluster_sectors = b.sectors_per_cluster;
    v->fat_start = b.reserved_sectors;
    v->fats = b.fats;
    v->fat_sectors = b.sectors_per_fat;
    v->media = b.media;
    v->root_sectors = (b.root_entries * uint32_t(sizeof(FatDirEntry)) + SECTOR_SIZE - 1) / SECTOR_SIZE;
    v->root_start = v->fat_start + v->fats * v->fat_sectors;
    v->data_start = v->root_start + v->root_sectors;
    uint32_t total = b.total_sectors_16 ? b.total_sectors_16 : b.total_sectors_32;
    if (total <= v->data_start)
        return NOT_FAT12;
    v->clusters = (total - v->data_start) / v->cluster_sectors;
    if (v->clusters >= FAT12_LIMIT)
        return NOT_FAT12;
    return FatCopiesInPlace(*v) ? nullptr : FAT_ELSEWHERE;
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

// An entry whose two bytes lie in two sectors of the FAT cannot change in
// one write: a power cut between the two leaves a value of neither.
bool Straddles(uint32_t n)
{
    return (n + n / 2) % SECTOR_SIZE == SECTOR_SIZE - 1;
}

// The first free cluster, 0 on a full volume (or an unreadable FAT).  A
// cluster whose entry straddles two sectors (two in every 1024) is never
// taken: the file's last cluster, whose entry the next append changes
// from an end of chain to a link, is then never one.
uint16_t FreeCluster(const Volume &v)
{
    for (uint16_t n = FIRST_CLUSTER; IsCluster(v, n); n++) {
        uint16_t val;
        if (!FatGet(v, n, &val))
            return 0;
        if (val == 0 && !Straddles(n))
            return n;
    }
    return 0;
}

// Now, packed as a directory entry keeps it; 0 where the clock does not
// answer, which readers show as no date.
struct Stamp {
    uint16_t time, date;
};

Stamp Now()
{
    ClockTime t;
    if (!read_clock(&t))
        return {0, 0};
    unsigned years = t.year < 1980 ? 0 : t.year - 1980;
    return {uint16_t(t.hour << 11 | t.minute << 5 | t.second / 2),
            uint16_t(years << 9 | t.month << 5 | t.day)};
}

// Where the report's directory entry lies on the medium: its sector, and
// its place among the sector's entries.
struct Entry {
    uint32_t lba;
    unsigned index;
};

// A long-name entry never matches: its attributes hold the volume bit.
bool IsReport(const FatDirEntry &e)
{
    for (unsigned i = 0; i < sizeof REPORT_NAME.c; i++)
        if (e.name[i] != REPORT_NAME.c[i])
            return false;
    return !(e.attributes & (FAT_ATTR_VOLUME | FAT_ATTR_DIRECTORY));
}

// The report's entry in the root folder, made (empty) where it is missing;
// the entry's sector is in memory after it.
bool FindReport(const Volume &v, Entry *found)
{
    const unsigned per_sector = sizeof sector.entries / sizeof(FatDirEntry);
    Entry free = {0, 0};
    bool end = false;
    for (uint32_t s = 0; s < v.root_sectors && !end; s++) {
        if (!read_sector(v.root_start + s, sector.bytes))
            return false;
        for (unsigned i = 0; i < per_sector && !end; i++) {
            uint8_t first = uint8_t(sector.entries[i].name[0]);
            end = first == FAT_ENTRY_END;
            if (end || first == FAT_ENTRY_FREE) {
                if (!free.lba)
                    free = {v.root_start + s, i};
            } else if (IsReport(sector.entries[i])) {
                *found = {v.root_start + s, i};
                return true;
            }
        }
    }
    if (!free.lba || !read_sector(free.lba, sector.bytes))
        return false;
    FatDirEntry &e = sector.entries[free.index];
    Stamp now = Now();
    e = FatDirEntry{};
    for (unsigned i = 0; i < sizeof e.name; i++)
        e.name[i] = REPORT_NAME.c[i];
    e.attributes = FAT_ATTR_ARCHIVE;
    e.created_time = e.written_time = now.time;
    e.created_date = e.written_date = e.accessed_date = now.date;
    *found = free;
    return write_sector(free.lba, sector.bytes);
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
        if (off && !read_sector(lba, sector.bytes))
            return false;
        for (unsigned i = 0; i < SECTOR_SIZE; i++)
            if (i >= off)
                sector.bytes[i] = i < off + n ? uint8_t(bytes[i - off]) : 0;
        if (!write_sector(lba, sector.bytes))
            return false;
        *size += n;
        bytes += n;
        len -= n;
    }
    return true;
}

}  // namespace

const char *boot_append_report(const char *bytes, unsigned len)
{
    if (boot_disk.unwritable)
        return boot_disk.unwritable;
    Volume v;
    Entry entry;
    fat_loaded = fat_changed = false;
    if (const char *why = ReadVolume(&v))
        return why;
    if (!FindReport(v, &entry))
        return MEDIUM_REFUSED;
    uint16_t first = sector.entries[entry.index].first_cluster, last;
    uint32_t size = sector.entries[entry.index].size, old_size = size;
    if (!LastCluster(v, first, size, &last))
        return MEDIUM_REFUSED;
    bool whole = WriteData(v, &first, last, &size, bytes, len);
    // The chain as far as the data reached, then the size that matches it.
    if (!FatFlush(v) || !read_sector(entry.lba, sector.bytes))
        return MEDIUM_REFUSED;
    if (size != old_size) {
        FatDirEntry &e = sector.entries[entry.index];
        Stamp now = Now();
        e.first_cluster = first;
        e.size = size;
        e.written_time = now.time;
        e.written_date = e.accessed_date = now.date;
        if (!write_sector(entry.lba, sector.bytes))
            return MEDIUM_REFUSED;
    }
    return whole ? nullptr : MEDIUM_REFUSED;
}
