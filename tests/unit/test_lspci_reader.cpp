// What real lspci captures hold and the machine-file reader must take as
// it is: sizes of every pciutils, lines inside capabilities, domains,
// lines lspci never writes; and our own lines, malformed or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "lspci_fixture.h"
#include "machine_file.h"
#include "machine_save.h"
#include "report_fixture.h"
#include "sim_fixture.h"

namespace {

// Hex rows of zeros from offset from up to offset to, each ending in eol.
std::string zero_rows(unsigned from, unsigned to, const std::string &eol)
{
    std::string text;
    char head[16];
    for (unsigned off = from; off < to; off += 16) {
        snprintf(head, sizeof head, "%02x:", off);
        text += head;
        for (int i = 0; i < 16; i++)
            text += " 00";
        text += eol;
    }
    return text;
}

// The processor seconds loading text takes, the less of two loads, and
// its warnings into *warnings.  Processor time, not wall time: other
// programs on a busy machine do not count against it.
double seconds_to_load(const std::string &text, std::string *warnings)
{
    double best = 0;
    for (int i = 0; i < 2; i++) {
        std::clock_t start = std::clock();
        *warnings = load(text).warnings;
        double took = double(std::clock() - start) / CLOCKS_PER_SEC;
        best = i ? std::min(best, took) : took;
    }
    return best;
}

TEST(LspciReader, MalformedFilesAreRefusedWithFileAndLine)
{
    struct Case {
        std::string text, error;
    } cases[] = {
        {DEV + "00: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n",
         "m.pci:2: more than 16 bytes in a row"},
        {DEV + "08: 00 01\n", "m.pci:2: row offset 08: is not a multiple of 16"},
        {DEV + "00: 1g\n", "m.pci:2: byte '1g' is not two hexadecimal digits"},
        {DEV + "00: zz 00\n", "m.pci:2: byte 'zz' is not two hexadecimal digits"},
        {DEV + "00: 0\n", "m.pci:2: byte '0' is not two hexadecimal digits"},
        {DEV + "\tRegion 0: Memory at fe000000 [size=3Q]\n",
         "m.pci:2: size '3Q' is not a size lspci writes: decimal with an optional K, M, G, T, P or E, or bare hex"},
        {DEV + "\tRegion 0: Memory at fe000000 [size=17179869184G]\n",
         "m.pci:2: size '17179869184G' is larger than a 64-bit window"},
        {DEV + "\tRegion 7: Memory at fe000000 [size=4K]\n", "m.pci:2: Region 7 is not a base address register"},
        {DEV + ROW0 + "\n" + DEV, "m.pci:4: device 00:03.0 given twice"},
        {ROW0, "m.pci:1: hex row before any device line"},
        {"wmask " + ROW0, "m.pci:1: wmask row before any device line"},
        {"\tRegion 0: I/O ports at c000 [size=32]\n", "m.pci:1: indented line outside a device"},
        {"mechanisms 1 3\n", "m.pci:1: mechanisms line names '3': only 1 and 2 exist"},
        {"mechanisms\n", "m.pci:1: mechanisms line names no mechanism"},
        {"mechanisms 1\nmechanisms 2\n", "m.pci:2: a second mechanisms line"},
        {"# ok\n00:20.0 x\n", "m.pci:2: device number 20 is above 1f"},
        {DEV + "wmask 100: ff\n", "m.pci:2: row offset 100: is beyond the configuration space"},
        {DEV + std::string(10 << 20, 'a') + "\n", "m.pci:2: line longer than 4096 characters"},
        {DEV + "#" + std::string(4096, 'a') + "\r\n", "m.pci:2: line longer than 4096 characters"},
        {DEV + "#" + std::string(4096, 'a'), "m.pci:2: line longer than 4096 characters"},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10), "m.pci:1: control character 0x02: not a text line"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.text), c.error) << c.text.substr(0, 80);
}

TEST(LspciReader, LspciOutputLoadsAsItIs)
{
    // What lspci -vvv -xxxx prints, CRLF line ends and all: free text,
    // capability lines, extended rows, and the ROM the BIOS copied from
    // the boot display, whose size is not the ROM register's.
    std::string text =
        "00:02.0 VGA compatible controller: Device 1234:1111 (rev 02) (prog-if 00 [VGA controller])\r\n"
        "\tSubsystem: Red Hat, Inc. Device 1100\r\n"
        "\tControl: I/O+ Mem+ BusMaster- SpecCycle- MemWINV- VGASnoop- ParErr- Stepping- SERR- FastB2B- DisINTx-\r\n"
        "\tRegion 0: Memory at fd000000 (32-bit, prefetchable) [size=16M]\r\n"
        "\tRegion 2: Memory at febf0000 (32-bit, non-prefetchable) [size=4K]\r\n"
        "\tExpansion ROM at 000c0000 [disabled] [size=128K]\r\n"
        "\tKernel driver in use: bochs-drm\r\n"
        "00: 34 12 11 11 03 01 00 00 02 00 00 03 00 00 00 00\r\n"
        "10: 08 00 00 fd 00 00 00 00 00 00 bf fe 00 00 00 00\r\n" +
        zero_rows(0x20, 0x100, "\r\n") +
        "100: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
        "ff0: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\r\n"
        "\r\n";
    std::string warnings;
    Machine m = parse(text, &warnings);
    ASSERT_EQ(m.devices.size(), 1u);
    Device &d = m.devices.begin()->second;
    EXPECT_EQ(d.text, "VGA compatible controller: Device 1234:1111 (rev 02) (prog-if 00 [VGA controller])");
    EXPECT_EQ(d.read32(0x18), 0xFEBF0000u);
    d.write32(0x18, 0xFFFFFFFF);
    EXPECT_EQ(d.read32(0x18), 0xFFFFF000u);
    EXPECT_EQ(warnings, "m.pci:6: device 00:02.0: expansion ROM register at 0x30: holds 00000000, not this "
                        "line's 000c0000, where the BIOS copied the ROM: size 0x20000 is the copy's, not the "
                        "register's; no size is assumed; the register ignores writes\n");
}

// The machine file's per-device line: a device that answers under one
// mechanism only, where the bridge speaks both.
TEST(LspciReader, OnlyMechanismLineLimitsADeviceToOneMechanism)
{
    const std::string dev = "00:03.0 a card\n00: 86 80 34 12 00 00 00 00 00 00 00 02 00 00 00 00\n";
    Machine m = parse("mechanisms 1 2\n" + dev + "only-mechanism 2\n");
    EXPECT_EQ(run(m), card(1, 2, 3, 0x12348086));
    std::ostringstream saved;
    save_machine(saved, m);
    EXPECT_NE(saved.str().find("\nonly-mechanism 2\n"), std::string::npos);
    EXPECT_EQ(parse(saved.str()).only_mechanism, m.only_mechanism);

    struct Case {
        std::string text, error;
    } cases[] = {
        {"only-mechanism 1\n", "m.pci:1: only-mechanism line before any device line"},
        {dev + "only-mechanism 3\n", "m.pci:3: only-mechanism takes one mechanism, 1 or 2"},
        {dev + "only-mechanism 1\nonly-mechanism 1\n", "m.pci:4: a second only-mechanism line for device 00:03.0"},
        {"00:10.0 x\nonly-mechanism 2\n", "m.pci:2: device 00:10.0 lies beyond the 16 devices of mechanism #2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.text), c.error) << c.text;
}

TEST(LspciReader, SizesOfEveryPciutilsVersionSizeTheirRegister)
{
    struct Case {
        std::string size;
        uint32_t bar, low, high;  // the BAR, and what it and its upper half read back
    } cases[] = {
        {"4K", 0xFEBF0000, 0xFFFFF000, 0},
        {"256", 0x0000C001, 0xFFFFFF01, 0},      // bare decimal below 1K: lspci 3.x
        {"80000000", 0x80000008, 0x80000008, 0},  // 2G in bare hex: pciutils 2.x
        {"100000000", 0x0000000C, 0x0000000C, 0xFFFFFFFF},  // 4G, nine hex digits
        {"1T", 0x0000000C, 0x0000000C, 0xFFFFFF00},
        {"2048G", 0x0000000C, 0x0000000C, 0xFFFFFE00},
    };
    for (const Case &c : cases) {
        Loaded l = load("00:03.0 x\n\tRegion 0: Memory at 0 [size=" + c.size + "]\n" +
                        rows({{0x10, c.bar}}));
        Device &d = only_device(l);
        EXPECT_EQ(read_back(d, 0x10), c.low) << c.size;
        if ((c.bar & 7) == 4) {
            EXPECT_EQ(read_back(d, 0x14), c.high) << c.size;
        }
        EXPECT_EQ(l.warnings, "") << c.size;
    }
}

TEST(LspciReader, WarningsAreWrittenWholeWhateverThePathsLength)
{
    std::string path = "/" + std::string(300, 'd') + "/capture.txt";
    Loaded l = load("00:04.0 x\n" + rows({{0x10, 0xC001}, {0x14, 0xFEBF0000}}), path);
    EXPECT_EQ(l.warnings,
              path + ":1: device 00:04.0: base address register at 0x10 holds 0000c001 but no size is "
                     "given; it ignores writes\n" +
                  path + ":1: device 00:04.0: base address register at 0x14 holds febf0000 but no size "
                         "is given; it ignores writes\n");
}

TEST(LspciReader, RegionLinesInsideACapabilityAreTheCapabilitysOwn)
{
    Loaded l = load("00:05.0 Ethernet controller: x\n"
                    "\tRegion 0: Memory at fbe20000 (32-bit, non-prefetchable) [size=128K]\n"
                    "\tCapabilities: [160 v1] Single Root I/O Virtualization (SR-IOV)\n"
                    "\t\tRegion 0: Memory at 00000000fbe48000 (64-bit, non-prefetchable)\n"
                    "\tKernel driver in use: igb\n" +
                    rows({{0x10, 0xFBE20000}}));
    EXPECT_EQ(read_back(only_device(l), 0x10), 0xFFFE0000u);
    EXPECT_EQ(l.warnings, "");
}

TEST(LspciReader, DevicesWithoutHexRowsAreSkippedAndACaptureWithNoneIsRefused)
{
    EXPECT_EQ(refusal("00:00.0 Host bridge: x\n\tControl: I/O-\n\n00:02.0 VGA: y\n"),
              "m.pci:1: device 00:00.0 has no hex rows, nor has any other: capture with lspci -xxx or -vvv -xxx");
    Loaded l = load("00:00.0 x\n\n00:02.0 y\n" + rows({}) + "\n00:03.0 z\n");
    ASSERT_EQ(l.machine.devices.size(), 1u);
    EXPECT_EQ(l.machine.devices.begin()->first, (Location{0, 2, 0}));
    EXPECT_EQ(l.warnings, "m.pci:1: device 00:00.0 has no hex rows; skipped\n"
                          "m.pci:21: device 00:03.0 has no hex rows; skipped\n");
}

TEST(LspciReader, DevicesOutsideDomainZeroAreKeptAndSavedButNotReached)
{
    std::string text = "0000:00:03.0 x\n" + rows({}) + "\n0001:00:03.0 Hyper-V\n" + rows({}) +
                       "\n10000:e1:00.0 behind VMD\n" + rows({});
    Loaded l = load(text);
    ASSERT_EQ(l.machine.devices.size(), 3u);
    EXPECT_TRUE(l.machine.devices.count(Location{0, 3, 0, 1}));
    EXPECT_TRUE(l.machine.devices.count(Location{0xE1, 0, 0, 0x10000}));
    EXPECT_EQ(l.machine.find(Location{0, 3, 0}, 1)->text, "x");
    EXPECT_EQ(l.warnings, "m.pci:19: device 0001:00:03.0 lies outside domain 0000, which alone the I/O ports "
                          "reach: kept but not scanned, as is any other device outside 0000\n");
    std::ostringstream saved;
    save_machine(saved, l.machine);
    EXPECT_NE(saved.str().find("\n10000:e1:00.0 behind VMD\n"), std::string::npos);
    EXPECT_EQ(load(saved.str()).machine.devices.size(), 3u);
}

// Lines lspci -F passes over are skipped aloud; where one stands in the
// place of a row of the first 256 bytes, the capture is refused.
TEST(LspciReader, LinesLspciNeverWritesAreSkippedUnlessTheyStandWhereARowBelongs)
{
    std::string dev = "00:03.0 x\n", all = rows({{0x40, 0xC001}}), head = all.substr(0, 2 * 52),
                tail = all.substr(3 * 52);  // rows 00-10, rows 30-f0
    std::string extended = "f10: " + all.substr(4, 47) + "\n";
    struct Case {
        std::string text, result;
    } cases[] = {
        {"$ sudo lspci -vvv -xxx\n```\n" + dev + all + "```\n",
         "m.pci:1: not a line lspci writes; skipped\nm.pci:2: not a line lspci writes; skipped\n"
         "m.pci:20: not a line lspci writes; skipped\n"},
        // lspci's error output spliced into row f20 of lspci -xxxx
        {dev + all + extended + "f2pcilib: sysfs_read_vpd: read failed: No such device\n0: 00 00\nf30: 00\n",
         "m.pci:19: not a line lspci writes; skipped\nm.pci:20: not a line lspci writes; skipped\n"},
        {dev + head + "2pcilib: sysfs_read_vpd: read failed\n0: 00 00\n" + tail,
         "refused: m.pci:4: this line stands where row 20: belongs; the capture is damaged there"},
        {dev + all.substr(0, 15 * 52) + "fpcilib: read failed\n0: 00\n",
         "refused: m.pci:17: this line stands where row f0: belongs; the capture is damaged there"},
        {dev + all.substr(0, 2 * 52) + "pcilib: read failed\n",
         "refused: m.pci:4: this line stands where row 20: belongs; the capture is damaged there"},
    };
    for (const Case &c : cases) {
        std::string got;
        try {
            Loaded l = load(c.text);
            got = l.warnings;
            EXPECT_EQ(l.machine.devices.at(Location{0, 3, 0}).read32(0x40), 0xC001u);
        } catch (const MachineFileError &e) {
            got = std::string("refused: ") + e.what();
        }
        EXPECT_EQ(got, c.result) << c.text;
    }
}

// Without mechanism #2, the real run's mechanism #2 scan reads ports
// 0xC000-0xCFFF, and whatever decodes them answers.
TEST(LspciReader, DevicesDecodingMechanism2sPortsAreNamedWhereThePcLacksIt)
{
    const std::string e1000 = "00:01.0 Ethernet controller: e1000\n\tRegion 1: I/O ports at c000 [size=64]\n";
    const std::string said = "m.pci:2: device 00:01.0: I/O window at c000 (base address register at 0x14) lies "
                             "in mechanism #2's ports c000-cfff, which this PC lacks: the real run's mechanism "
                             "#2 scan reads, and its window listing writes, this device's registers there; "
                             "here they read all ones\n";
    struct Case {
        std::string text, warnings;
    } cases[] = {
        {"mechanisms 1\n" + e1000 + rows({{0x04, 0x0003}, {0x14, 0xC001}}), said},
        {"\n" + e1000 + rows({{0x04, 0x0003}, {0x14, 0xC001}}), said},  // mechanism #1 alone too
        {"mechanisms 1 2\n" + e1000 + rows({{0x04, 0x0003}, {0x14, 0xC001}}), ""},
        {"mechanisms 1\n" + e1000 + rows({{0x04, 0x0002}, {0x14, 0xC001}}), ""},  // I/O decoding off
        {"mechanisms 1\n00:01.0 x\n\tRegion 0: I/O ports at cf80 [size=128]\n" +
             rows({{0x04, 0x0001}, {0x10, 0xCF81}}),
         "m.pci:2: device 00:01.0: I/O window at cf80 (base address register at 0x10) lies in mechanism #2's "
         "ports c000-cfff, which this PC lacks: the real run's mechanism #2 scan reads, and its window listing "
         "writes, this device's registers there; here they read all ones\n"},
        {"mechanisms 1\n00:01.0 x\n\tRegion 0: I/O ports at d000 [size=64]\n" +
             rows({{0x04, 0x0001}, {0x10, 0xD001}}),
         ""},
        {"mechanisms 1\n00:01.0 x\n\tRegion 0: I/O ports at bf80 [size=128]\n" +
             rows({{0x04, 0x0001}, {0x10, 0xBF81}}),
         ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(warnings_of(c.text), c.warnings) << c.text;

    // Every such device is named, however many there are.
    std::string seven = "mechanisms 1\n";
    for (uint32_t dev = 1; dev <= 7; dev++)
        seven += "00:0" + std::to_string(dev) + ".0 x\n\tRegion 0: I/O ports at c" + std::to_string(dev) +
                 "00 [size=256]\n" + rows({{0x04, 0x0001}, {0x10, 0xC001 + 0x100 * dev}}) + "\n";
    std::string named = warnings_of(seven);
    for (uint32_t dev = 1; dev <= 7; dev++)
        EXPECT_NE(named.find("device 00:0" + std::to_string(dev) + ".0: I/O window at c" + std::to_string(dev) +
                            "00 "),
                  std::string::npos)
            << named;
    EXPECT_EQ(std::count(named.begin(), named.end(), '\n'), 7) << named;
}

// Rows lost on the way (cut short, deleted, glued onto a line of text)
// leave bytes that read 0: each is named.
TEST(LspciReader, RowsCutShortOrMissingAreNamed)
{
    std::string all = rows({}), dev = "00:03.0 x\n";
    auto without = [&](unsigned off) { return all.substr(0, off / 16 * 52) + all.substr(off / 16 * 52 + 52); };
    struct Case {
        std::string text, warnings;
    } cases[] = {
        {dev + all.substr(0, 3 * 52 + 48) + "\n" + all.substr(4 * 52),
         "m.pci:5: device 00:03.0: row 30: holds 15 bytes, not 16; the other 1 reads 0\n"},
        {dev + without(0x20),
         "m.pci:1: device 00:03.0 has no row 20: among its others; those bytes read 0\n"},
        {dev + without(0xF0) + "\tKernel modules: e1000" + all.substr(15 * 52),
         "m.pci:1: device 00:03.0 has no row f0: among its others; those bytes read 0\n"},
        {dev + "\tKernel driver in use: e1000" + all.substr(0, 52) + all.substr(52, 3 * 52),
         "m.pci:1: device 00:03.0 has no row 00: among its others; those bytes read 0\n"
         "m.pci:1: 1 of 1 device holds only the 64 bytes of its header; the rest reads 0: lspci "
         "-xxx, run as root, shows all 256\n"},
        {dev + all, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(warnings_of(c.text), c.warnings) << c.text;
}

// lspci run as a user shows 64 bytes and <access denied>: one warning for
// the capture, not one per device.
TEST(LspciReader, ACaptureOfHeadersAloneIsNamedOnce)
{
    std::string header = rows({}).substr(0, 4 * 52);
    Loaded user = load("00:00.0 Host bridge\n" + header + "\n00:02.0 VGA\n\tCapabilities: <access denied>\n" +
                       header + "\n00:1f.0 ISA bridge\n" + rows({}));
    EXPECT_EQ(user.warnings, "m.pci:1: 2 of 3 devices hold only the 64 bytes of their header; the rest of each "
                             "reads 0, and lspci said <access denied> where it could not read more: run as "
                             "root, lspci -vvv -xxx shows all 256\n");
    EXPECT_EQ(user.machine.devices.size(), 3u);
}

// A capture wrapped or buried in junk gives a few warnings of each kind
// and a count, and costs no more than a capture of its size.
TEST(LspciReader, FloodsOfWarningsAreCutToAFewAndACount)
{
    std::string junk = "00:03.0 x\n" + rows({});
    for (int i = 0; i < 1000000; i++)
        junk += "junk\n";
    std::string capture;  // devices on buses 00-ff, as many bytes
    for (unsigned n = 0; capture.size() < junk.size(); n++) {
        char head[32];
        snprintf(head, sizeof head, "%02x:%02x.%u x\n", (n >> 8) & 0xFF, (n >> 3) & 0x1F, n & 7);
        capture += head + rows({}) + "\n";
    }
    std::string said, capture_said;
    double junk_seconds = seconds_to_load(junk, &said), capture_seconds = seconds_to_load(capture, &capture_said);
    std::string expected;
    for (int line = 18; line < 23; line++)
        expected += "m.pci:" + std::to_string(line) + ": not a line lspci writes; skipped\n";
    expected += "m.pci: 999995 more skipped lines lspci does not write, like the 5 above\n";
    EXPECT_EQ(said, expected);
    EXPECT_EQ(capture_said, "");
    EXPECT_LT(junk_seconds, 1.5 * capture_seconds + 0.25) << capture_seconds;

    // Each kind has its own few.
    std::string devices;
    for (int dev = 0; dev < 8; dev++)
        devices += "00:0" + std::to_string(dev) + ".0 x\n" + rows({{0x10, 0xC001}}) + "wrapped\n\n";
    std::string kinds = load(devices).warnings;
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), '\n'), 12) << kinds;
    EXPECT_NE(kinds.find("\nm.pci: 3 more skipped lines lspci does not write, like the 5 above\n"), std::string::npos);
    EXPECT_NE(kinds.find("\nm.pci: 3 more registers without a size, like the 5 above\n"), std::string::npos);
}

}  // namespace

namespace {

// Mail programs strip the tabs that indent a capture's lines, or turn each
// into a non-breaking space: the window lines size their registers all the
// same, and a line of a capability after the Capabilities line still does
// not.
TEST(LspciReader, WindowLinesThatLostTheirIndentationStillSizeTheirRegisters)
{
    const std::string capture =
        "00:05.0 Ethernet controller: x\n"
        "\tControl: I/O+ Mem+\n"
        "\tRegion 0: Memory at e5000000 (32-bit, non-prefetchable) [size=4K]\n"
        "\tRegion 2: I/O ports at e000 [size=32]\n"
        "\tExpansion ROM at <unassigned> [disabled] [size=64K]\n"
        "\tCapabilities: [160 v1] Single Root I/O Virtualization (SR-IOV)\n"
        "\t\tRegion 0: Memory at 00000000e5100000 (64-bit, non-prefetchable) [size=16K]\n" +
        rows({{0x10, 0xE5000000}, {0x18, 0xE001}});
    const std::string nbsp = "m.pci:2: lines are indented with non-breaking spaces (byte a0), as some mail "
                             "programs turn tabs: read as tabs\n";
    struct Case {
        const char *damage, *tab;
        std::string warnings;
    } cases[] = {
        {"tabs stripped", "",
         "m.pci:2: lines without indentation, as mail programs strip the tabs of a capture: a window line is "
         "taken as its device's own up to the device's Capabilities line, after which its lines can no "
         "longer be told from those of the capabilities; the device's other lines are passed over\n"},
        {"tabs as Latin-1 non-breaking spaces", "\xA0", nbsp},
        {"tabs as UTF-8 non-breaking spaces", "\xC2\xA0", nbsp},
    };
    for (const Case &c : cases) {
        std::string text;
        for (char ch : capture)
            text += ch == '\t' ? c.tab : std::string(1, ch);
        Loaded l = load(text);
        Device &d = only_device(l);
        EXPECT_EQ(read_back(d, 0x10), 0xFFFFF000u) << c.damage;
        EXPECT_EQ(read_back(d, 0x18), 0xFFFFFFE1u) << c.damage;
        EXPECT_EQ(read_back(d, 0x30), 0xFFFF0001u) << c.damage;
        EXPECT_EQ(l.warnings, c.warnings) << c.damage;
    }
}

}  // namespace

namespace {

// A file written as the manual teaches, with wmask lines and rows of zeros
// left out, is the user's own and not a capture, wherever its first such
// line stands; without one, the same rows are a capture's losses.
TEST(LspciReader, AFileWithLinesLspciNeverWritesIsNoCapture)
{
    const std::string vga = "00:03.0 VGA compatible controller: anything\n"
                            "00: 34 12 11 11 03 00 00 00 02 00 00 03 00 00 00 00\n"
                            "10: 08 00 00 fd 00 00 00 00 00 00 00 00 00 00 00 00\n"
                            "30: 00 00 be fe 00 00 00 00 00 00 00 00 0b 01\n"
                            "\tRegion 0: Memory at fd000000 (32-bit, prefetchable) [size=16M]\n"
                            "\tExpansion ROM at febe0000 [disabled] [size=64K]\n";
    const std::string nic = "00:04.0 Ethernet controller: anything\n"
                            "00: 86 80 0e 10 07 00 00 00 00 00 00 02 00 00 00 00\n";
    const std::string wmask = "wmask 40: ff ff 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
    struct Case {
        const char *what;
        std::string text;
        bool capture;
    } cases[] = {
        {"wmask line in the device", vga + wmask + "\n" + nic, false},
        {"wmask line in a later device", vga + "\n" + nic + wmask, false},
        {"mechanisms line at the end", vga + "\n" + nic + "\nmechanisms 1\n", false},
        {"only-mechanism line", vga + "\n" + nic + "only-mechanism 1\n", false},
        {"w1c line", vga + "w1c 00: 00 00 00 00 00 00 00 f8 00 00 00 00 00 00 00 00\n\n" + nic, false},
        {"no line of our own", vga + "\n" + nic, true},
    };
    for (const Case &c : cases) {
        std::string said = warnings_of(c.text);
        EXPECT_EQ(said.find("row 30: holds 14 bytes") != std::string::npos, c.capture) << c.what << said;
        EXPECT_EQ(said.find("has no row 20:") != std::string::npos, c.capture) << c.what << said;
        EXPECT_EQ(said.find("2 of 2 devices hold only the 64 bytes") != std::string::npos, c.capture)
            << c.what << said;
        if (!c.capture) {
            EXPECT_EQ(said, "") << c.what;
        }
    }
}

}  // namespace

namespace {

// A forum puts blank lines between a capture's lines: the refusal says
// which blank line ended the device that the row belonged to.
TEST(LspciReader, ALineAfterTheBlankLineThatEndedItsDeviceIsRefusedSayingSo)
{
    const std::string row = "00: 86 80 0e 10 07 00 00 00 00 00 00 02 00 00 00 00\n";
    const std::string after = ": lspci puts no blank line within a device; remove it";
    struct Case {
        std::string text, refusal;
    } cases[] = {
        {"00:03.0 Ethernet controller: x\n\n" + row,
         "m.pci:3: hex row comes after line 2, a blank line, which ended device 00:03.0 of line 1" + after},
        {"00:03.0 x\n" + row + "\n\n# pasted\nwmask 00: 00\n",
         "m.pci:6: wmask row comes after line 3, a blank line, which ended device 00:03.0 of line 1" + after},
        {"00:03.0 x\n\tRegion 0: I/O ports at e000 [size=32]\n\n\tKernel driver in use: e1000\n" + row,
         "m.pci:4: indented line comes after line 3, a blank line, which ended device 00:03.0 of line 1" + after},
        {"mechanisms 1 2\n00:03.0 x\n" + row + "\nonly-mechanism 2\n",
         "m.pci:5: only-mechanism line comes after line 4, a blank line, which ended device 00:03.0 of line 2" +
             after},
        {"\n" + row, "m.pci:2: hex row before any device line"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.text), c.refusal) << c.text;
}

// The tool's scan looks at function 0 of the devices on bus 0: a file
// without one there, as lspci -s of a card behind a bridge writes it,
// shows the tool nothing, and says so once.
TEST(LspciReader, AFileWithNoDeviceWhereTheScanLooksSaysSoOnce)
{
    const std::string none = "m.pci: no device on bus 00 at function 0, where the tool's scan looks (and, with "
                             "/A, follows the bridges found there to the buses they lead to): it finds no card "
                             "in this file\n";
    struct Case {
        std::string text, warnings;
    } cases[] = {
        {"02:00.0 VGA compatible controller: x\n" + rows({}) + "\n02:00.1 Audio device: y\n" + rows({}), none},
        {"00:1f.3 SMBus: x\n" + rows({}), none},
        {"0001:00:00.0 Host bridge: x\n" + rows({}),
         "m.pci:1: device 0001:00:00.0 lies outside domain 0000, which alone the I/O ports reach: kept but not "
         "scanned, as is any other device outside 0000\n" + none},
        {"02:00.0 x\n" + rows({}) + "\n00:1f.0 ISA bridge: y\n" + rows({}), ""},
        {"mechanisms 1\n", ""},  // an empty PC, as its maker meant it
    };
    for (const Case &c : cases)
        EXPECT_EQ(warnings_of(c.text), c.warnings) << c.text;
}

// Linux on an early Pentium board whose host bridge answers mechanism #2
// alone captures it like any other: the loader knows the chip and says
// which line makes the replay right.
TEST(LspciReader, AHostBridgeKnownToAnswerMechanism2OnlyNamesTheLineThatSaysSo)
{
    const std::string lx = rows({{0x08, 0x06000003}, {0x00, 0x04A38086}});
    const std::string said = "m.pci:1: host bridge 00:00.0 is an Intel 82434LX/NX (430LX or 430NX chipset), which "
                             "answers configuration mechanism #2 only; a capture cannot say so, and this one "
                             "replays as mechanism #1: the line 'mechanisms 2' before the first device line "
                             "makes the replay right\n";
    struct Case {
        std::string text, warnings;
    } cases[] = {
        {"00:00.0 Host bridge: x\n" + lx + "\n00:01.0 y\n" + rows({}), said},
        {"mechanisms 2\n00:00.0 Host bridge: x\n" + lx, ""},
        {"00:01.0 x\n" + lx, ""},  // not the host bridge's place
        {"00:00.0 Host bridge: 430FX\n" + rows({{0x08, 0x06000002}, {0x00, 0x122D8086}}), ""},
        {"00:00.0 Host bridge: Saturn\n" + rows({{0x08, 0x06000000}, {0x00, 0x04838086}}),
         "m.pci:1: host bridge 00:00.0 is an Intel 82424TX/ZX (Saturn chipset), whose boards may answer "
         "configuration mechanism #2 only; a capture cannot say so, and this one replays as mechanism #1: "
         "where the board's Linux said \"PCI: Using configuration type 2\", the line 'mechanisms 2' before "
         "the first device line makes the replay right\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(warnings_of(c.text), c.warnings) << c.text;
}

}  // namespace
