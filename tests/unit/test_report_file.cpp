// The tool's own report as a machine: the tool, run on what it loads,
// prints the report again.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "../../PCI/ZOBRIX.h"
#include "machine_file.h"
#include "sim_fixture.h"

namespace {

std::string card(unsigned n, unsigned m, unsigned dev, uint32_t id)
{
    char buf[80];
    snprintf(buf, sizeof buf, "CARD #%u  :  METHOD=%u BUS=00 DEV=%02X ID=%08X\n", n, m, dev, id);
    return buf;
}

// A header dump: the ID at 00, the given registers, 0 elsewhere.
std::string header(uint32_t id, const std::map<unsigned, uint32_t> &regs)
{
    std::string out;
    for (unsigned off = 0; off < 0x40; off += 4) {
        char buf[40];
        uint32_t val = off == 0 ? id : regs.count(off) ? regs.at(off) : 0;
        snprintf(buf, sizeof buf, "\t[%02X] = 0x%08X\n", off, val);
        out += buf;
    }
    return out;
}

// The tool's output on the machine, from its first card line on.
std::string run(Machine machine, std::vector<std::string> args = {})
{
    SimPc pc(std::move(machine));
    std::vector<char *> av{const_cast<char *>("zobrix")};
    for (std::string &a : args)
        av.push_back(a.data());
    std::string out = printed([&] { ZobrixMain(int(av.size()), av.data()); });
    size_t first = out.find("CARD #");
    return first == std::string::npos ? "" : out.substr(first);
}

TEST(ReportFile, WindowLinesComeBackFromTheRegistersTheyFit)
{
    const uint32_t ID = 0x12345678;
    struct Case {
        const char *what;
        std::map<unsigned, uint32_t> regs;
        std::string windows;
    } cases[] = {
        {"assigned I/O and memory windows, a ROM", {{0x10, 0xE001}, {0x14, 0xFE800008}, {0x30, 0xFEBE0000}},
         "            -->>    I/O BASE=0000E000 SIZE=00000020\n"
         "            -->> MEMORY BASE=FE800000 SIZE=00100000\n"
         "            -->>   BIOS BASE=FEBE0000 SIZE=00020000\n"},
        {"legacy IDE registers that ignore writes", {{0x10, 0x1F1}, {0x14, 0x3F5}},
         "            -->>    I/O BASE=000001F0 SIZE=0000FE10\n"
         "            -->>    I/O BASE=000003F4 SIZE=0000FC0C\n"},
        {"64-bit BAR: its upper dword reads back all ones", {{0x18, 0xFE00000C}},
         "            -->> MEMORY BASE=FE000000 SIZE=00004000\n"
         "            -->>    I/O BASE=00000000 SIZE=00000004\n"},
        {"unassigned windows at 0 go to the first registers", {},
         "            -->> MEMORY BASE=00000000 SIZE=00001000\n"
         "            -->>    I/O BASE=00000000 SIZE=00000100\n"},
        {"I/O read-back with bits 2-15 clear", {{0x10, 0x1}},
         "            -->>    I/O BASE=00000000 SIZE=00010000\n"},
        {"memory and ROM windows of size 0", {},
         "            -->> MEMORY BASE=00000000 SIZE=00000000\n"
         "            -->>   BIOS BASE=00000000 SIZE=00000000\n"},
        {"non-power-of-two memory read-back", {{0x10, 0xE0000000}},
         "            -->> MEMORY BASE=E0000000 SIZE=1FF00000\n"},
        {"a PCI-to-PCI bridge's bus numbers and windows", {{0x0C, 0x10000}, {0x18, 0x20100}, {0x1C, 0x2020F0F1}},
         "            -->>    I/O BASE=00020100 SIZE=00000004\n"
         "            -->>    I/O BASE=2020F0F0 SIZE=00000010\n"},
    };
    for (const Case &c : cases) {
        std::string listing = card(1, 1, 3, ID) + c.windows;
        std::string warnings;
        Machine m = parse(card(1, 1, 3, ID) + header(ID, c.regs) + listing, &warnings);
        EXPECT_EQ(run(m), listing) << c.what;
        EXPECT_EQ(warnings, "") << c.what;
    }
}

// A line whose size fits a Region makes the whole base writable, as on a
// real card; one that fits none leaves writable only what the read-back
// needs, so a register that ignored the all-ones write ignores every write.
TEST(ReportFile, WindowsTakeWritesAsTheRegisterDid)
{
    const uint32_t ID = 0x10001042;
    std::string report = card(1, 2, 1, ID) + header(ID, {{0x10, 0xE001}, {0x14, 0x1F1}}) +
                         card(1, 2, 1, ID) + "            -->>    I/O BASE=0000E000 SIZE=00000020\n"
                                             "            -->>    I/O BASE=000001F0 SIZE=0000FE10\n";
    Machine m = parse(report);
    EXPECT_EQ(run(m, {"1", "10", "0"}), card(1, 2, 1, ID) +
              "\n       >>>> Reg 10 = 0000E001\n\n       >>>> Writing Reg\n       >>>> Reg 10 = 00000001\n");
    EXPECT_EQ(run(m, {"1", "14", "0"}), card(1, 2, 1, ID) +
              "\n       >>>> Reg 14 = 000001F1\n\n       >>>> Writing Reg\n       >>>> Reg 14 = 000001F1\n");
}

// The UEFI shell's > writes what ZOBRIX.EFI prints as UCS-2 with CR LF.
TEST(ReportFile, AReportInUcs2LoadsAsItsAscii)
{
    const uint32_t ID = 0x10001042;
    std::string ascii = card(1, 1, 4, ID) + header(ID, {{0x10, 0xE001}}) + card(1, 1, 4, ID) +
                        "            -->>    I/O BASE=0000E000 SIZE=00000020\n";
    std::string ucs2 = "\xFF\xFE";
    for (char c : ascii) {
        if (c == '\n')
            ucs2 += std::string("\r\0", 2);
        ucs2 += std::string{c, '\0'};
    }
    std::string warnings;
    Machine m = parse(ucs2, &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(run(m, {"FFFF"}), card(1, 1, 4, ID) + header(ID, {{0x10, 0xE001}}));
    EXPECT_EQ(run(m), card(1, 1, 4, ID) + "            -->>    I/O BASE=0000E000 SIZE=00000020\n");
    // A character beyond ASCII, such as U+0662 (an Arabic-Indic two), is no
    // hex digit of the ID.
    std::string line = card(1, 1, 4, ID);
    std::string wide = "\xFF\xFE";
    for (char c : line.substr(0, line.size() - 2))
        wide += std::string{c, '\0'};
    EXPECT_EQ(refusal(wide + std::string("\x62\x06\n\0", 4)),
              "m.pci:1: not a card line as the tool prints it");
}

TEST(ReportFile, EachCardAnswersUnderTheMechanismsItWasShownUnder)
{
    const uint32_t A = 0x12378086, B = 0x70008086, C = 0x88115333, D = 0x00011000;
    std::string dump = card(1, 1, 0, A) + header(A, {}) + card(2, 1, 1, B) + header(B, {}) +
                       card(3, 1, 0x11, D) + header(D, {}) + card(4, 2, 0, A) + header(A, {}) +
                       card(5, 2, 6, C) + header(C, {});
    std::string warnings;
    Machine m = parse(dump, &warnings);
    EXPECT_EQ(warnings, "m.pci: no window listing: the base address registers and expansion ROM "
                        "registers take no writes\n");
    EXPECT_TRUE(m.mech1 && m.mech2);
    EXPECT_EQ(m.devices.size(), 4u);
    EXPECT_EQ(m.only_mechanism, (std::map<Location, unsigned>{{{0, 1, 0}, 1}, {{0, 6, 0}, 2}}));
    EXPECT_EQ(run(m, {"FFFF"}), dump);

    // The saved machine says so too, and loads back the same.
    std::ostringstream saved;
    save_machine(saved, m);
    EXPECT_EQ(run(parse(saved.str()), {"FFFF"}), dump);

    // A bridge of mechanism #2 alone needs no per-device line.
    Machine only2 = parse(card(1, 2, 6, C) + header(C, {}));
    EXPECT_TRUE(!only2.mech1 && only2.mech2 && only2.only_mechanism.empty());
}

TEST(ReportFile, WhatTheSimulatedPcCannotBeIsLeftOutAndNamed)
{
    const uint32_t HOST = 0x12378086, NIC = 0x100E8086;
    std::string io_regs = header(0, {});
    std::string nic = header(NIC, {{0x14, 0xC001}});
    std::string nic_windows = "            -->>    I/O BASE=0000C000 SIZE=00000040\n";
    struct Case {
        const char *what;
        std::string report, kept, warnings;
    } cases[] = {
        {"another device's I/O registers where mechanism #1 has a device",
         card(1, 1, 0, HOST) + header(HOST, {}) + card(2, 1, 3, NIC) + nic + card(3, 2, 0, 0) + io_regs +
             card(1, 1, 0, HOST) + card(2, 1, 3, NIC) + nic_windows + card(3, 2, 0, 0),
         card(1, 1, 0, HOST) + header(HOST, {}) + card(2, 1, 3, NIC) + nic,
         "m.pci:35: CARD #3 (METHOD=2 DEV=00) reads ports C000-C0FF, which lie in the I/O window at "
         "0000C000 of CARD #2 (METHOD=1 DEV=03): that card's I/O registers, not a card; is not the "
         "device CARD #1 (METHOD=1 DEV=00) shows in the same slot, and a simulated device answers "
         "both mechanisms alike: left out\n"},
        {"another device's I/O registers in a free slot",
         card(1, 1, 3, NIC) + nic + card(2, 2, 0, 0) + io_regs + card(1, 1, 3, NIC) + nic_windows +
             card(2, 2, 0, 0),
         card(1, 1, 3, NIC) + nic + card(2, 2, 0, 0) + io_regs,
         "m.pci:18: CARD #2 (METHOD=2 DEV=00) reads ports C000-C0FF, which lie in the I/O window at "
         "0000C000 of CARD #1 (METHOD=1 DEV=03): that card's I/O registers, not a card; loaded as "
         "a device that answers under mechanism #2 only\n"},
        {"a window line that fits no register",
         card(1, 1, 3, NIC) + nic + card(1, 1, 3, NIC) + nic_windows +
             "            -->> MEMORY BASE=FEB00000 SIZE=00040000\n",
         card(1, 1, 3, NIC) + nic, "m.pci:20: window line fits no register of CARD #1 (METHOD=1 DEV=03): left out\n"},
        {"the same bytes under both mechanisms, but windows of another size",
         card(1, 1, 3, NIC) + nic + card(2, 2, 3, NIC) + nic + card(1, 1, 3, NIC) + nic_windows +
             card(2, 2, 3, NIC) + "            -->>    I/O BASE=0000C000 SIZE=00000020\n",
         card(1, 1, 3, NIC) + nic,
         "m.pci:18: CARD #2 (METHOD=2 DEV=03) is not the device CARD #1 (METHOD=1 DEV=03) shows in "
         "the same slot, and a simulated device answers both mechanisms alike: left out\n"},
        {"a listed card the dump lacks",
         card(1, 1, 3, NIC) + nic + card(1, 1, 3, NIC) + nic_windows + card(2, 1, 4, NIC),
         card(1, 1, 3, NIC) + nic,
         "m.pci:20: CARD #2 (METHOD=1 DEV=04) of the window listing is not in the dump: its window "
         "lines are left out\n"},
    };
    for (const Case &c : cases) {
        std::string warnings;
        Machine m = parse(c.report, &warnings);
        EXPECT_EQ(warnings, c.warnings) << c.what;
        EXPECT_EQ(run(m, {"FFFF"}), c.kept) << c.what;
    }
}

TEST(ReportFile, MalformedReportsAreRefusedWithFileAndLine)
{
    const uint32_t ID = 0x12345678;
    std::string one = card(1, 1, 3, ID) + header(ID, {});
    struct Case {
        std::string text, error;
    } cases[] = {
        {card(1, 1, 3, ID) + "\t[04] = 0x00000000\n", "m.pci:2: dump row [04] where [00] comes next"},
        {"\nZOBRIX (V1.00)\n\n\t[00] = 0x00000000\n", "m.pci:4: dump row before any card line"},
        {card(1, 1, 3, ID) + "\t[00] = 0x12345678\n", "m.pci:1: CARD #1 (METHOD=1 DEV=03) has 1 dump rows: "
                                                      "a header dump has 16, a full dump 64"},
        {one + one, "m.pci:18: a second dump"},
        {card(1, 1, 3, ID) + card(1, 1, 3, ID) + one,
         "m.pci:2: a second window listing"},
        {card(1, 1, 3, ID), "m.pci:1: a window listing without a dump: the machine needs the card's "
                            "bytes, which the tool prints with FFFE"},
        {"CARD #1  :  METHOD=1 BUS=01 DEV=03 ID=12345678\n", "m.pci:1: BUS=01: the tool scans bus 00 only"},
        {"CARD #1  :  METHOD=3 BUS=00 DEV=03 ID=12345678\n", "m.pci:1: METHOD=3: only mechanisms 1 and 2 exist"},
        {"CARD #1  :  METHOD=2 BUS=00 DEV=10 ID=12345678\n", "m.pci:1: DEV=10 lies beyond the devices of mechanism #2"},
        {"CARD #1  :  METHOD=1 BUS=00 DEV=03 ID=1234567Z\n", "m.pci:1: not a card line as the tool prints it"},
        {card(1, 1, 3, ID) + card(2, 1, 3, ID), "m.pci:2: METHOD=1 DEV=03 shown twice in one run"},
        {one + "\n       >>>> Reg 10 = 00000000\n", "m.pci:19: not a line of the tool's dump or window listing"},
        {card(1, 1, 3, ID) + "            -->>    ROM BASE=00000000 SIZE=00000010\n",
         "m.pci:2: window line of kind 'ROM': only I/O, MEMORY and BIOS exist"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.text), c.error) << c.text;
}

// The machine file's per-device line: a device that answers under one
// mechanism only, where the bridge speaks both.
TEST(ReportFile, OnlyMechanismLineLimitsADeviceToOneMechanism)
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

}  // namespace
