// The boot image's FAT12 append (platform/boot/bios/fat12_append.cpp),
// built for the host over a disk in memory: volumes made by mformat, the
// sector reads and writes faked, the result checked by fsck.fat and read
// back by mtype.  A power cut is a write that never reaches the disk, and
// none after it.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>

#include "disk.h"
#include "disk_fixture.h"
#include "session.h"

namespace {

Image disk;
// Writes the disk still takes before the power goes; -1: no cut.
long writes_left = -1;
unsigned writes;

const std::string REPORT = "ZOBRIX.TXT";

std::string Append(const std::string &text)
{
    const char *why = boot_append_report(text.data(), unsigned(text.size()));
    return why ? why : "";
}

// The volume is clean and ZOBRIX.TXT holds EXPECTED.
void ExpectVolume(const std::string &expected, const std::string &where)
{
    Fsck f = CheckVolume(disk);
    EXPECT_EQ(f.status, 0) << where << ":\n" << f.said;
    std::optional<std::string> text = ReadBack(disk, REPORT);
    ASSERT_TRUE(text) << where;
    EXPECT_EQ(text->size(), expected.size()) << where;
    EXPECT_TRUE(*text == expected) << where << ": the file's text differs";
}

// A volume whose free clusters start at FIRST_FREE, a filler file before.
Image VolumeFreeFrom(const std::string &args, unsigned cluster, unsigned first_free)
{
    return MakeVolume(args, {{"FILLER.BIN", std::string((first_free - 2) * cluster, 'f')}});
}

struct Layout {
    const char *args;
    unsigned cluster;  // bytes
};
// A 1.44 MB floppy (as zobrix.img), a 720 KB one, and a hard disk's
// geometry with clusters of four sectors.  FAT12 entry 341 straddles the
// FAT's first two sectors, entry 682 the next two.
const Layout LAYOUTS[] = {
    {"-f 1440", 512},
    {"-f 720", 1024},
    {"-t 40 -h 4 -s 32 -c 4", 2048},
};
const unsigned STRADDLING[] = {341, 682};

}  // namespace

bool read_sector(uint32_t lba, void *buf)
{
    if ((lba + 1) * SECTOR_SIZE > disk.size())
        return false;
    memcpy(buf, &disk[lba * SECTOR_SIZE], SECTOR_SIZE);
    return true;
}

bool write_sector(uint32_t lba, const void *buf)
{
    if (writes_left == 0 || (lba + 1) * SECTOR_SIZE > disk.size())
        return false;
    writes_left -= writes_left > 0;
    writes++;
    memcpy(&disk[lba * SECTOR_SIZE], buf, SECTOR_SIZE);
    return true;
}

BootDisk boot_disk;

using Fat12Append = VolumeTest;

// Sizes around sectors and clusters, over and over, so that the file's
// end crosses cluster and FAT-sector boundaries at many offsets, through
// both straddling FAT entries; every few appends the volume is checked.
TEST_F(Fat12Append, AppendsAcrossClusterAndFatSectorBoundaries)
{
    for (const Layout &l : LAYOUTS) {
        SCOPED_TRACE(l.args);
        disk = VolumeFreeFrom(l.args, l.cluster, STRADDLING[0] - 4);
        const unsigned c = l.cluster;
        const size_t sizes[] = {0, 1, 511, 512, 513, c - 1, c, c + 1, 2 * c + 37, 1, 3 * c};
        std::string all;
        size_t end = (STRADDLING[1] + 3 - (STRADDLING[0] - 4)) * size_t(c);
        for (unsigned round = 0; all.size() < end; round++) {
            for (size_t n : sizes) {
                std::string text = RunText(n);
                ASSERT_EQ(Append(text), "") << all.size();
                all += text;
            }
            ExpectVolume(all, "round " + std::to_string(round));
        }
    }
}

// Every length from nothing to two sectors and one byte, one after the
// other, on the image's own volume.
TEST_F(Fat12Append, EveryLengthUpToTwoSectors)
{
    disk = VolumeFreeFrom(LAYOUTS[0].args, LAYOUTS[0].cluster, STRADDLING[0] - 4);
    std::string all;
    for (unsigned n = 0; n <= 2 * SECTOR_SIZE + 1; n++) {
        std::string text = RunText(n);
        ASSERT_EQ(Append(text), "") << n;
        all += text;
    }
    ExpectVolume(all, "after every length");
}

// A volume that fills: the append that does not fit keeps what fits, up
// to the last free cluster, and says so; a later one changes nothing.
// The clusters whose FAT entries straddle two sectors, two in every 1024,
// are left free.
TEST_F(Fat12Append, FullVolumeTakesWhatFitsThenNothing)
{
    const Layout &l = LAYOUTS[1];
    disk = MakeVolume(l.args);
    std::string all, why;
    while (why.empty()) {
        std::string text = RunText(10000);
        why = Append(text);
        all += text;
    }
    EXPECT_EQ(why, MEDIUM_REFUSED);
    Fsck f = CheckVolume(disk);
    EXPECT_EQ(f.status, 0) << f.said;
    std::smatch used;
    ASSERT_TRUE(std::regex_search(f.said, used, std::regex(R"((\d+)/(\d+) clusters)"))) << f.said;
    size_t taken = std::stoul(used[1]), clusters = std::stoul(used[2]);
    EXPECT_LE(clusters - taken, (clusters / 1024 + 1) * 2) << "free clusters left";
    std::optional<std::string> text = ReadBack(disk, REPORT);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), taken * l.cluster);
    EXPECT_TRUE(*text == all.substr(0, text->size()));
    Image full = disk;
    EXPECT_EQ(Append("more"), MEDIUM_REFUSED);
    EXPECT_TRUE(disk == full);
}

// A ZOBRIX.TXT that another system wrote, whose chain runs through the
// straddling entries or ends on one: the append follows it and links its
// last cluster.
TEST_F(Fat12Append, FileMadeElsewhereEndingOnAStraddlingEntry)
{
    const unsigned c = LAYOUTS[0].cluster;
    for (unsigned last : STRADDLING) {
        SCOPED_TRACE(last);
        std::string old = RunText((last - 1) * size_t(c));
        disk = MakeVolume(LAYOUTS[0].args, {{REPORT, old}});
        std::string text = RunText(2 * c + 5);
        ASSERT_EQ(Append(text), "");
        ExpectVolume(old + text, "appended");
    }
}

// The file made on the first append: its name, and the clock's time when
// it was made and last written.
TEST_F(Fat12Append, MadeWithItsNameAndTheClocksTime)
{
    disk = MakeVolume(LAYOUTS[0].args, {{"A.TXT", "a"}});
    ASSERT_EQ(Append("12345"), "");
    std::string listing = Listing(disk);
    std::smatch line;
    ASSERT_TRUE(std::regex_search(listing, line, std::regex("ZOBRIX +TXT +5 +(\\S+) +(\\S+)")))
        << listing;
    EXPECT_EQ(line[1], CLOCK_DATE);
    EXPECT_EQ(line[2], CLOCK_TIME);
    EXPECT_EQ(ReadBack(disk, "A.TXT"), "a");
}

namespace {

// What fsck.fat may find after a power cut: clusters that no file owns,
// marked in the FAT (in the first copy only, where the cut fell between
// the copies), and ZOBRIX.TXT's chain running on past its size into them.
// Nothing else: no file whose size its chain does not cover.
bool OnlyUnownedClusters(const std::string &said)
{
    static const std::regex allowed(
        "fsck\\.fat .*|Leaving filesystem unchanged\\.|.*: \\d+ files?, \\d+/\\d+ clusters|"
        "Reclaimed \\d+ unused clusters? \\(\\d+ bytes\\)\\.|"
        "FATs differ but appear to be intact\\.|  Using first FAT\\.|/ZOBRIX\\.TXT|"
        "  File size is (\\d+) bytes, cluster chain length is > \\d+ bytes\\.|"
        "  Truncating file to \\d+ bytes\\.|");
    std::istringstream lines(said);
    std::string line, size;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (!std::regex_match(line, m, allowed))
            return false;
        if (m[1].matched)
            size = m[1];
        // Truncated to its own size, not to a shorter chain.
        if (line.find("Truncating") != std::string::npos &&
            line != "  Truncating file to " + size + " bytes.")
            return false;
    }
    return true;
}

struct CutCase {
    const char *what;
    std::vector<size_t> before;  // the appends that made the file, whole
    size_t cut;                  // the append that the power cut hits
};

}  // namespace

// The power fails after each single sector write of an append in turn.
// The volume stays sound but for clusters no file owns; the file holds
// every earlier run's text, and the next append, with the power back,
// lands after it.
TEST_F(Fat12Append, PowerCutAfterEachSectorWrite)
{
    const unsigned c = LAYOUTS[0].cluster, first = STRADDLING[0] - 2;
    const CutCase cases[] = {
        {"the first append, which makes the file", {}, 3 * c + 100},
        {"within the last sector", {100}, 50},
        {"new clusters linked to the last, over a straddling entry", {3 * c}, 2 * c + 5},
        {"a part of the last cluster, then new ones", {c + 10}, 4 * c},
        {"one new cluster, near the second straddling entry",
         {(STRADDLING[1] - first) * size_t(c)}, c},
    };
    for (const CutCase &k : cases) {
        SCOPED_TRACE(k.what);
        disk = VolumeFreeFrom(LAYOUTS[0].args, c, first);
        writes_left = -1;
        std::string old;
        for (size_t n : k.before) {
            std::string text = RunText(n);
            ASSERT_EQ(Append(text), "");
            old += text;
        }
        const Image base = disk;
        const std::string cut = RunText(k.cut), next = RunText(700);
        writes = 0;
        ASSERT_EQ(Append(cut), "");
        const unsigned all_writes = writes;
        for (unsigned w = 0; w < all_writes; w++) {
            std::string where = "power cut after write " + std::to_string(w);
            disk = base;
            writes_left = w;
            EXPECT_EQ(Append(cut), MEDIUM_REFUSED) << where;
            Fsck f = CheckVolume(disk);
            EXPECT_TRUE(OnlyUnownedClusters(f.said)) << where << ":\n" << f.said;
            std::optional<std::string> text = ReadBack(disk, REPORT);
            EXPECT_TRUE(text.value_or("") == old) << where << ": the earlier text is not intact";
            writes_left = -1;
            EXPECT_EQ(Append(next), "") << where;
            text = ReadBack(disk, REPORT);
            EXPECT_TRUE(text == old + next) << where << ": the next run is not after it";
            f = CheckVolume(disk);
            EXPECT_TRUE(OnlyUnownedClusters(f.said)) << where << ", then a run:\n" << f.said;
        }
    }
    writes_left = -1;
}
