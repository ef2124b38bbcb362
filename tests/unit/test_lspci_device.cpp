// A device of an lspci capture made into the device model: the window
// sizes placed in their registers, or refused there, and the write mask of
// each header type.
#include <gtest/gtest.h>

#include "lspci_fixture.h"
#include "machine_save.h"
#include "sim_fixture.h"

namespace {

TEST(LspciDevice, ASizeNoRegisterDecodesWarnsAndLeavesTheRegisterUnsized)
{
    std::string path(120, 'p');  // longer than any fixed buffer for a message would allow
    Loaded l = load("00:02.0 VGA\n\tRegion 0: Memory at 95000000 (32-bit) [size=967c0000]\n" +
                        rows({{0x10, 0x95000000}}),
                    path);
    EXPECT_EQ(l.warnings, path + ":2: device 00:02.0: base address register at 0x10: size 0x967c0000 "
                                 "is not a power of two; the register ignores writes\n");
    EXPECT_EQ(read_back(only_device(l), 0x10), 0x95000000u);
}

TEST(LspciDevice, AVirtualRomLeavesItsRegisterWithoutAWriteMask)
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
TEST(LspciDevice, ACardBusBridgeTakesWritesWhereThePcCardStandardSays)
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
TEST(LspciDevice, APciToPciBridgeTakesWritesWhereTheBridgeArchitectureSays)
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

TEST(LspciDevice, OtherHeaderTypesTakeWritesInTheCommandRegisterAloneWithOneWarning)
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
                          "register takes writes, here and in any other device of an unknown layout\n"
                          "m.pci: no device on bus 00 at function 0, where the tool's scan looks (and, with /A, "
                          "follows the bridges found there to the buses they lead to): it finds no card in this "
                          "file\n");
}

TEST(LspciDevice, WindowLinesOfLspciVGoToTheRegistersHoldingTheirAddresses)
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

// The ROM line of the boot display gives the BIOS's shadow copy, whose
// address is not the register's: its size is not the register's either.
TEST(LspciDevice, ARomLineElsewhereThanItsRegisterGivesNoSize)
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

// A size no register of its kind can hold is named, and the register
// ignores writes, rather than taking some other size.
TEST(LspciDevice, SizesTheRegisterCannotHoldAreNamed)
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

}  // namespace
