// What real lspci captures hold and the machine-file loader must take as
// it is: sizes of every pciutils, [virtual] ROMs, CardBus bridges, lines
// inside capabilities, lspci -v, domains, lines lspci never writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>

#include "machine_file.h"
#include "sim_fixture.h"

namespace {

struct Loaded {
    Machine machine;
    std::string warnings;
};

Loaded load(const std::string &text, const std::string &name = "m.pci")
{
    Loaded l;
    l.machine = parse(text, &l.warnings, name);
    return l;
}

// What a register reads after all ones were written to it.
uint32_t read_back(Device &d, uint8_t off)
{
    d.write32(off, 0xFFFFFFFF);
    return d.read32(off);
}

// The 256 bytes of a function as lspci -xxx prints them, with the given
// dwords set: a header type byte, BARs and the like.
std::string rows(std::initializer_list<std::pair<unsigned, uint32_t>> dwords)
{
    uint8_t bytes[256] = {0x86, 0x80, 0x34, 0x12};
    for (auto [off, val] : dwords)
        for (unsigned k = 0; k < 4; k++)
            bytes[off + k] = uint8_t(val >> (8 * k));
    std::string text;
    char buf[8];
    for (unsigned off = 0; off < 256; off += 16) {
        snprintf(buf, sizeof buf, "%02x:", off);
        text += buf;
        for (unsigned i = 0; i < 16; i++) {
            snprintf(buf, sizeof buf, " %02x", bytes[off + i]);
            text += buf;
        }
        text += "\n";
    }
    return text;
}

Device &only_device(Loaded &l)
{
    EXPECT_EQ(l.machine.devices.size(), 1u);
    return l.machine.devices.begin()->second;
}

TEST(LspciCaptures, SizesOfEveryPciutilsVersionSizeTheirRegister)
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

TEST(LspciCaptures, ASizeNoRegisterDecodesWarnsAndLeavesTheRegisterUnsized)
{
    std::string path(120, 'p');  // longer than any fixed buffer for a message would allow
    Loaded l = load("00:02.0 VGA\n\tRegion 0: Memory at 95000000 (32-bit) [size=967c0000]\n" +
                        rows({{0x10, 0x95000000}}),
                    path);
    EXPECT_EQ(l.warnings, path + ":2: device 00:02.0: base address register at 0x10: size 0x967c0000 "
                                 "is not a power of two; the register ignores writes\n");
    EXPECT_EQ(read_back(only_device(l), 0x10), 0x95000000u);
}

TEST(LspciCaptures, WarningsAreWrittenWholeWhateverThePathsLength)
{
    std::string path = "/" + std::string(300, 'd') + "/capture.txt";
    Loaded l = load("00:04.0 x\n" + rows({{0x10, 0xC001}, {0x14, 0xFEBF0000}}), path);
    EXPECT_EQ(l.warnings,
              path + ":1: device 00:04.0: base address register at 0x10 holds 0000c001 but no size is "
                     "given; it ignores writes\n" +
                  path + ":1: device 00:04.0: base address register at 0x14 holds febf0000 but no size "
                         "is given; it ignores writes\n");
}

TEST(LspciCaptures, AVirtualRomLeavesItsRegisterWithoutAWriteMask)
{
    for (std::string rom : {"\tExpansion ROM at 000c0000 [virtual] [disabled] [size=128K]\n",
                            "\t[virtual] Expansion ROM at f1080000 [disabled] [size=512K]\n"}) {
        Loaded l = load("00:02.0 VGA\n" + rom + rows({}));
        EXPECT_EQ(read_back(only_device(l), 0x30), 0u) << rom;
        EXPECT_EQ(l.warnings, "") << rom;
    }
}

// A CardBus bridge's registers as the PC Card standard lays them out: I/O
// window 0 decodes 16 bits, window 1 32 bits (bits 1-0 of its base: 01).
TEST(LspciCaptures, ACardBusBridgeTakesWritesWhereThePcCardStandardSays)
{
    Loaded l = load("00:0a.0 CardBus bridge: x\n"
                    "\tRegion 0: Memory at 10000000 (32-bit, non-prefetchable) [size=4K]\n"
                    "\tMemory window 0: 10400000-107fffff (prefetchable)\n" +
                    rows({{0x0C, 0x00820000}, {0x10, 0x10000000}, {0x14, 0x020000A0}, {0x18, 0xB0050200},
                          {0x1C, 0x10400000}, {0x20, 0x107FF000}, {0x2C, 0x4000}, {0x30, 0x40FC},
                          {0x34, 0x4401}, {0x38, 0x44FD}, {0x3C, 0x0000010B}}));
    Device &d = only_device(l);
    struct {
        uint8_t off;
        uint32_t back;
    } regs[] = {
        {0x10, 0xFFFFF000}, {0x14, 0x020000A0}, {0x18, 0xFFFFFFFF}, {0x1C, 0xFFFFF000},
        {0x20, 0xFFFFF000}, {0x24, 0xFFFFF000}, {0x28, 0xFFFFF000}, {0x2C, 0x0000FFFC},
        {0x30, 0x0000FFFC}, {0x34, 0xFFFFFFFD}, {0x38, 0xFFFFFFFD}, {0x3C, 0x07EF01FF},
    };
    for (auto r : regs)
        EXPECT_EQ(read_back(d, r.off), r.back) << std::hex << int(r.off);
    EXPECT_EQ(l.warnings, "");

    // Saved and loaded back, it takes writes as before.
    std::ostringstream saved;
    save_machine(saved, l.machine);
    EXPECT_EQ(load(saved.str()).machine.devices.begin()->second.wmask, d.wmask);
}

// A PCI-to-PCI bridge's registers as the bridge architecture lays them
// out, read back after all ones: one bridge with a 32-bit I/O window and a
// 64-bit prefetchable window (their type nibbles 1), one with a 16-bit I/O
// window and a 32-bit prefetchable one, whose upper halves read 0.  The
// bridge control register takes bits 0-9 and 11; bit 10 is a status a 1
// clears, bits 12-15 are reserved.
TEST(LspciCaptures, APciToPciBridgeTakesWritesWhereTheBridgeArchitectureSays)
{
    struct Case {
        const char *what;
        uint32_t io, prefetchable;  // the base and limit dwords at 0x1C and 0x24
        uint32_t io_back, prefetchable_back, upper_back;
    } cases[] = {
        {"32-bit I/O, 64-bit prefetchable", 0x0101, 0x00010001, 0xF1F1, 0xFFF1FFF1, 0xFFFFFFFF},
        {"16-bit I/O, 32-bit prefetchable", 0x0000, 0x00000000, 0xF0F0, 0xFFF0FFF0, 0},
    };
    for (const Case &c : cases) {
        Loaded l = load("00:1e.0 PCI bridge: x\n" +
                        rows({{0x08, 0x06040000}, {0x0C, 0x00010000}, {0x1C, c.io},
                              {0x24, c.prefetchable}, {0x3C, 0x00000100}}));
        Device &d = only_device(l);
        struct {
            uint8_t off;
            uint32_t back;
        } regs[] = {
            {0x04, 0x000007FF}, {0x0C, 0x0001FFFF}, {0x10, 0}, {0x14, 0},
            {0x18, 0xFFFFFFFF}, {0x1C, c.io_back}, {0x20, 0xFFF0FFF0}, {0x24, c.prefetchable_back},
            {0x28, c.upper_back}, {0x2C, c.upper_back}, {0x30, c.io_back == 0xF1F1 ? 0xFFFFFFFF : 0},
            {0x34, 0}, {0x38, 0}, {0x3C, 0x0BFF01FF},
        };
        for (auto r : regs)
            EXPECT_EQ(read_back(d, r.off), r.back) << c.what << std::hex << " at " << int(r.off);
        EXPECT_EQ(l.warnings, "") << c.what;
    }
}

TEST(LspciCaptures, OtherHeaderTypesTakeWritesInTheCommandRegisterAloneWithOneWarning)
{
    // A function that reads all ones, as a powered-down GPU's audio does.
    Loaded l = load("01:00.1 Audio device: x\n" + rows({{0x00, 0xFFFFFFFF}, {0x0C, 0xFF7F0000}}) +
                    "\n01:00.2 x\n" + rows({{0x0C, 0x00030000}, {0x10, 0xFE000000}}));
    ASSERT_EQ(l.machine.devices.size(), 2u);
    for (auto &[loc, d] : l.machine.devices) {
        EXPECT_EQ(read_back(d, 0x04), 0x000007FFu);
        for (uint8_t off = 0x08; off < 0x40; off += 4) {
            uint32_t before = d.read32(off);
            EXPECT_EQ(read_back(d, off), before) << std::hex << int(off);
        }
    }
    EXPECT_EQ(l.warnings, "m.pci:1: device 01:00.1 has header type 7f, not 0, 1 or 2: only the command "
                          "register takes writes, here and in any other device of an unknown layout\n");
}

TEST(LspciCaptures, RegionLinesInsideACapabilityAreTheCapabilitysOwn)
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

TEST(LspciCaptures, WindowLinesOfLspciVGoToTheRegistersHoldingTheirAddresses)
{
    // Register order; 0x14 and 0x1C are upper halves, 0x24 is empty.
    Loaded l = load("00:03.0 VGA\n"
                    "\tMemory at e0000000 (64-bit, prefetchable) [size=256M]\n"
                    "\tMemory at f6000000 (64-bit, non-prefetchable) [size=128K]\n"
                    "\tI/O ports at e000 [size=256]\n"
                    "\tMemory at fe000000 (32-bit, non-prefetchable) [size=4K]\n" +
                    rows({{0x10, 0xE000000C}, {0x18, 0xF6000004}, {0x20, 0xE001}}));
    Device &d = only_device(l);
    EXPECT_EQ(read_back(d, 0x10), 0xF000000Cu);
    EXPECT_EQ(read_back(d, 0x18), 0xFFFE0004u);
    EXPECT_EQ(read_back(d, 0x20), 0xFFFFFF01u);
    EXPECT_EQ(read_back(d, 0x24), 0u);
    EXPECT_EQ(l.warnings, "m.pci:5: no base address register of device 00:03.0 holds this window's "
                          "address; its size is not used\n");

    // A line with no address after "at " (as "<unassigned>") goes to the
    // next register of its kind.
    Loaded cut = load("00:03.0 x\n\tI/O ports at  [size=32]\n\tMemory at \n" + rows({{0x10, 0xE001}}));
    EXPECT_EQ(read_back(only_device(cut), 0x10), 0xFFFFFFE1u);
    EXPECT_EQ(read_back(only_device(cut), 0x14), 0u);
    EXPECT_EQ(cut.warnings, "");
}

TEST(LspciCaptures, DevicesWithoutHexRowsAreSkippedAndACaptureWithNoneIsRefused)
{
    EXPECT_EQ(refusal("00:00.0 Host bridge: x\n\tControl: I/O-\n\n00:02.0 VGA: y\n"),
              "m.pci:1: device 00:00.0 has no hex rows, nor has any other: capture with lspci -xxx or -vvv -xxx");
    Loaded l = load("00:00.0 x\n\n00:02.0 y\n" + rows({}) + "\n00:03.0 z\n");
    ASSERT_EQ(l.machine.devices.size(), 1u);
    EXPECT_EQ(l.machine.devices.begin()->first, (Location{0, 2, 0}));
    EXPECT_EQ(l.warnings, "m.pci:1: device 00:00.0 has no hex rows; skipped\n"
                          "m.pci:21: device 00:03.0 has no hex rows; skipped\n");
}

TEST(LspciCaptures, DevicesOutsideDomainZeroAreKeptAndSavedButNotReached)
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
TEST(LspciCaptures, LinesLspciNeverWritesAreSkippedUnlessTheyStandWhereARowBelongs)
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

}  // namespace

namespace {

std::string warnings_of(const std::string &text)
{
    return load(text).warnings;
}

// The ROM line of the boot display gives the BIOS's shadow copy, whose
// address is not the register's: its size is not the register's either.
TEST(LspciCaptures, ARomLineElsewhereThanItsRegisterGivesNoSize)
{
    const std::string shadow = "\tExpansion ROM at 000c0000 [disabled] [size=128K]\n";
    struct Case {
        std::string text, warnings;
        uint32_t back;  // of the ROM register after all ones
    } cases[] = {
        {"00:01.0 VGA\n" + shadow + rows({{0x30, 0xFEA40000}}),
         "m.pci:2: device 00:01.0: expansion ROM register at 0x30: holds fea40000, not this line's 000c0000, "
         "where the BIOS copied the ROM: size 0x20000 is the copy's, not the register's; no size is assumed; "
         "the register ignores writes\n",
         0xFEA40000},
        {"00:01.0 VGA\n\tExpansion ROM at fea40000 [disabled] [size=64K]\n" + rows({{0x30, 0xFEA40000}}), "",
         0xFFFF0001},
        {"00:01.0 VGA\n\tExpansion ROM at fea40000 [size=64K]\n" + rows({{0x30, 0xFEA40001}}), "", 0xFFFF0001},
        // wmask rows say what the register takes: the line's size is not needed
        {"00:01.0 VGA\n" + shadow + rows({{0x30, 0xFEA40000}}) + "wmask 30: 01 00 ff ff\n", "", 0xFFFF0001},
        {"00:01.0 VGA\n\tExpansion ROM at <ignored> [disabled]\n" + rows({{0x30, 0xFEA40000}}),
         "m.pci:1: device 00:01.0: expansion ROM register at 0x30 holds fea40000 but no size is given; it "
         "ignores writes\n",
         0xFEA40000},
    };
    for (const Case &c : cases) {
        Loaded l = load(c.text);
        EXPECT_EQ(l.warnings, c.warnings) << c.text;
        EXPECT_EQ(read_back(only_device(l), 0x30), c.back) << c.text;
    }
}

// Without mechanism #2, the real run's mechanism #2 scan reads ports
// 0xC000-0xCFFF, and whatever decodes them answers.
TEST(LspciCaptures, DevicesDecodingMechanism2sPortsAreNamedWhereThePcLacksIt)
{
    const std::string e1000 = "01:01.0 Ethernet controller: e1000\n\tRegion 1: I/O ports at c000 [size=64]\n";
    const std::string said = "m.pci:2: device 01:01.0: I/O window at c000 (base address register at 0x14) lies "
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
        {"mechanisms 1\n01:01.0 x\n\tRegion 0: I/O ports at cf80 [size=128]\n" +
             rows({{0x04, 0x0001}, {0x10, 0xCF81}}),
         "m.pci:2: device 01:01.0: I/O window at cf80 (base address register at 0x10) lies in mechanism #2's "
         "ports c000-cfff, which this PC lacks: the real run's mechanism #2 scan reads, and its window listing "
         "writes, this device's registers there; here they read all ones\n"},
        {"mechanisms 1\n01:01.0 x\n\tRegion 0: I/O ports at d000 [size=64]\n" +
             rows({{0x04, 0x0001}, {0x10, 0xD001}}),
         ""},
        {"mechanisms 1\n01:01.0 x\n\tRegion 0: I/O ports at bf80 [size=128]\n" +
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
TEST(LspciCaptures, RowsCutShortOrMissingAreNamed)
{
    std::string all = rows({}), dev = "00:03.0 x\n";
    auto without = [&](unsigned off) { return all.substr(0, off / 16 * 52) + all.substr(off / 16 * 52 + 52); };
    struct Case {
        std::string text, warnings;
    } cases[] = {
        {dev + all.substr(0, 3 * 52 + 48) + "\n" + all.substr(4 * 52),
         "m.pci:5: device 00:03.0: row 30: holds 15 bytes, not 16; the other 1 read 0\n"},
        {dev + without(0x20),
         "m.pci:1: device 00:03.0 has no row 20: among its others; those bytes read 0\n"},
        {dev + without(0xF0) + "\tKernel modules: e1000" + all.substr(15 * 52),
         "m.pci:1: device 00:03.0 has no row f0: among its others; those bytes read 0\n"},
        {dev + "\tKernel driver in use: e1000" + all.substr(0, 52) + all.substr(52, 3 * 52),
         "m.pci:1: device 00:03.0 has no row 00: among its others; those bytes read 0\n"
         "m.pci:1: 1 of 1 devices hold only the 64 bytes of their header; the rest of each reads 0: lspci "
         "-xxx, run as root, shows all 256\n"},
        {dev + all, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(warnings_of(c.text), c.warnings) << c.text;
}

// lspci run as a user shows 64 bytes and <access denied>: one warning for
// the capture, not one per device.
TEST(LspciCaptures, ACaptureOfHeadersAloneIsNamedOnce)
{
    std::string header = rows({}).substr(0, 4 * 52);
    Loaded user = load("00:00.0 Host bridge\n" + header + "\n00:02.0 VGA\n\tCapabilities: <access denied>\n" +
                       header + "\n00:1f.0 ISA bridge\n" + rows({}));
    EXPECT_EQ(user.warnings, "m.pci:1: 2 of 3 devices hold only the 64 bytes of their header; the rest of each "
                             "reads 0, and lspci said <access denied> where it could not read more: run as "
                             "root, lspci -vvv -xxx shows all 256\n");
    EXPECT_EQ(user.machine.devices.size(), 3u);
}

// A size no register of its kind can hold is named, and the register
// ignores writes, rather than taking some other size.
TEST(LspciCaptures, SizesTheRegisterCannotHoldAreNamed)
{
    struct Case {
        std::string line;
        uint32_t bar;
        std::string fault;
    } cases[] = {
        {"\tRegion 0: Memory at 80000000 (32-bit) [size=4G]", 0x80000000,
         "base address register at 0x10: size 0x100000000 does not fit a 32-bit memory window (0x10 to 0x80000000)"},
        {"\tRegion 0: Memory at 80000000 (32-bit) [size=8]", 0x80000000,
         "base address register at 0x10: size 0x8 does not fit a 32-bit memory window (0x10 to 0x80000000)"},
        {"\tRegion 0: I/O ports at c000 [size=2]", 0xC001,
         "base address register at 0x10: size 0x2 does not fit an I/O window (0x4 to 0x80000000)"},
        {"\tExpansion ROM at 00000000 [size=1K]", 0,
         "expansion ROM register at 0x30: size 0x400 does not fit an expansion ROM (0x800 to 0x80000000)"},
    };
    for (const Case &c : cases) {
        bool rom = c.line.find("ROM") != std::string::npos;
        uint8_t reg = rom ? 0x30 : 0x10;
        Loaded l = load("00:03.0 x\n" + c.line + "\n" + rows({{reg, c.bar}}));
        EXPECT_EQ(l.warnings, "m.pci:2: device 00:03.0: " + c.fault + "; the register ignores writes\n");
        EXPECT_EQ(read_back(only_device(l), reg), c.bar) << c.line;
    }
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

// A capture wrapped or buried in junk gives a few warnings of each kind
// and a count, and costs no more than a capture of its size.
TEST(LspciCaptures, FloodsOfWarningsAreCutToAFewAndACount)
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
TEST(LspciCaptures, WindowLinesThatLostTheirIndentationStillSizeTheirRegisters)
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
    const std::string skipped = ": not a line lspci writes; skipped\n";
    const std::string nbsp = "m.pci:2: lines are indented with non-breaking spaces (byte a0), as some mail "
                             "programs turn tabs: read as tabs\n";
    struct Case {
        const char *damage, *tab;
        std::string warnings;
    } cases[] = {
        {"tabs stripped", "",
         "m.pci:2" + skipped +
             "m.pci:3: window lines without indentation, as mail programs strip the tabs of a capture: each is "
             "taken as its device's own up to the device's Capabilities line, after which its lines can no "
             "longer be told from those of the capabilities\n"
             "m.pci:6" + skipped + "m.pci:7" + skipped},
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
TEST(LspciCaptures, AFileWithLinesLspciNeverWritesIsNoCapture)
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
