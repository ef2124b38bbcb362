// The tool's own report as a machine: the tool, run on what it loads,
// prints the report again.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "../../PCI/ZOBRIX.h"
#include "default_machine.h"
#include "machine_file_check.h"
#include "machine_file.h"
#include "report_windows.h"
#include "sim_fixture.h"

namespace {

std::string card(unsigned n, unsigned m, unsigned dev, uint32_t id)
{
    char buf[80];
    snprintf(buf, sizeof buf, "CARD #%u  :  METHOD=%u BUS=00 DEV=%02X ID=%08X\n", n, m, dev, id);
    return buf;
}

// A card line of the whole-machine run (/A).
std::string acard(unsigned n, unsigned m, unsigned bus, unsigned dev, unsigned fn, uint32_t id)
{
    char buf[80];
    snprintf(buf, sizeof buf, "CARD #%u  :  METHOD=%u BUS=%02X DEV=%02X FUN=%X ID=%08X\n", n, m, bus, dev, fn, id);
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

// What the tool prints for each command line in turn on one machine, the
// banner included: the runs a user appends to one file with >>.
std::vector<std::string> session(Machine machine, std::vector<std::vector<std::string>> commands)
{
    SimPc pc(std::move(machine));
    std::vector<std::string> outs;
    for (std::vector<std::string> &args : commands) {
        std::vector<char *> av{const_cast<char *>("zobrix")};
        for (std::string &a : args)
            av.push_back(a.data());
        outs.push_back(printed([&] { ZobrixMain(int(av.size()), av.data()); }));
    }
    return outs;
}

// The tool's output on the machine, from its first card line on.
std::string run(Machine machine, std::vector<std::string> args = {})
{
    std::string out = session(std::move(machine), {args})[0];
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
        // The tool sizes the upper dword of a 64-bit BAR as a register of
        // its own: all ones come back, bit 0 set, an I/O line of 4 ports
        // whose base is the upper dword.
        {"64-bit BAR above 4 GB", {{0x10, 0x0000000C}, {0x14, 0x00000008}},
         "            -->> MEMORY BASE=00000000 SIZE=00004000\n"
         "            -->>    I/O BASE=00000008 SIZE=00000004\n"},
        {"64-bit BAR just above 4 GB: bit 0 of its upper dword set", {{0x10, 0xC000000C}, {0x14, 0x00000001}},
         "            -->> MEMORY BASE=C0000000 SIZE=00100000\n"
         "            -->>    I/O BASE=00000000 SIZE=00000004\n"},
        {"64-bit BARs far above 4 GB, one of 64 GB", {{0x10, 0x4}, {0x14, 0x3800}, {0x18, 0x8000000C}, {0x1C, 0x3801}},
         "            -->> MEMORY BASE=00000000 SIZE=00000000\n"
         "            -->> MEMORY BASE=00003800 SIZE=00000010\n"
         "            -->> MEMORY BASE=80000000 SIZE=80000000\n"
         "            -->>    I/O BASE=00003800 SIZE=00000004\n"},
    };
    for (const Case &c : cases) {
        std::string listing = card(1, 1, 3, ID) + c.windows;
        std::string warnings;
        Machine m = parse(card(1, 1, 3, ID) + header(ID, c.regs) + listing, &warnings);
        EXPECT_EQ(run(m), listing) << c.what;
        EXPECT_EQ(warnings, "") << c.what;
        // The listing alone: the same lines from registers that hold what
        // they show, the rest of the card unknown.
        m = parse(listing, &warnings);
        EXPECT_EQ(run(m), listing) << c.what << ", listing alone";
        EXPECT_EQ(warnings, "m.pci:1: CARD #1 (METHOD=1 DEV=03) has no dump: beyond the ID and the registers the "
                            "lines show, the configuration space is unknown and reads 0 (ZOBRIX FFFE prints it)\n")
            << c.what << ", listing alone";
    }
}

// A window listing alone, as most people print it on an old PC: every card
// and every window line comes back, and the unknown rest is said once.
TEST(ReportFile, AWindowListingAloneGivesTheListingBack)
{
    Machine pc = parse(default_machine_text);
    std::string listing = session(pc, {{}})[0];
    std::string warnings;
    Machine m = parse(listing, &warnings);
    EXPECT_EQ(session(m, {{}})[0], listing);
    EXPECT_EQ(warnings, "m.pci:8: CARD #1 (METHOD=1 DEV=00) and 7 other cards have no dump: beyond the ID and "
                        "the registers the lines show, the configuration space is unknown and reads 0 (ZOBRIX "
                        "FFFE prints it)\n");
    // A memory window with the upper dword's line after it is a 64-bit one.
    const uint32_t ID = 0x00101B36;
    m = parse(card(1, 1, 2, ID) + "            -->> MEMORY BASE=FE000000 SIZE=00004000\n"
                                  "            -->>    I/O BASE=00000008 SIZE=00000004\n"
                                  "            -->>   BIOS BASE=FEB80000 SIZE=00040000\n");
    EXPECT_EQ(run(m, {"FFFF"}), card(1, 1, 2, ID) + header(ID, {{0x10, 0xFE000004}, {0x14, 8}, {0x30, 0xFEB80000}}));
}

// Runs appended to one file with >>, as a boot image keeps every run in
// ZOBRIX.TXT: every form loads, and the machine, the PC as the first run
// found it, prints every run again when the same commands run in turn.
TEST(ReportFile, AppendedRunsOfEveryFormPlayBackInTurn)
{
    using Commands = std::vector<std::vector<std::string>>;
    const Commands sessions[] = {
        // Listing, dump, reads and writes through both mechanisms (card C
        // is card 4's device under mechanism #2, written at an unaligned
        // offset), one card's dump, card lines alone, a header dump.
        {{}, {"FFFE"}, {"4", "10"}, {"4", "10", "0"}, {"C", "11", "12345678"}, {"4", "FFFE"}, {"3"},
         {"2", "4", "7"}, {"FFFF"}, {"5", "FFFF"}, {}},
        // Writes before the dump, which shows what they left.
        {{"4", "3C", "A"}, {"6", "10", "FFFFFFFF"}, {"FFFE"}, {}, {"6", "14"}},
        // No dump at all: what the lines show.
        {{}, {"4", "10", "0"}, {"4", "30", "1"}, {}},
    };
    for (const Commands &commands : sessions) {
        std::vector<std::string> outs = session(parse(default_machine_text), commands);
        std::string file;
        for (const std::string &out : outs)
            file += out;
        std::string warnings;
        Machine m = parse(file, &warnings);
        EXPECT_EQ(session(m, commands), outs) << file;
        EXPECT_EQ(warnings.find("disagree"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find("does not take"), std::string::npos) << warnings;
        // As DOS, the UEFI shell and a boot image write it: CR LF.
        std::string crlf;
        for (const std::string &line : lines(file))
            crlf += line + "\r\n";
        EXPECT_TRUE(machine_file_check::same(parse(crlf), m));
    }
}

// The text with the nth line that holds what replaced by with, and that
// line's number.
std::pair<std::string, unsigned> edited(const std::string &text, const std::string &what, int nth,
                                        const std::string &with)
{
    std::string out;
    unsigned lineno = 0, at = 0;
    for (const std::string &line : lines(text)) {
        lineno++;
        bool hit = line.find(what) != std::string::npos && nth-- == 0;
        out += (hit ? with : line) + "\n";
        at = hit ? lineno : at;
    }
    return {out, at};
}

// A line that disagrees with what the lines before it leave is named.
TEST(ReportFile, ALineThatDisagreesWithTheRunsBeforeItIsNamed)
{
    using Commands = std::vector<std::vector<std::string>>;
    const std::string BIOS = "            -->>   BIOS BASE=FEBE0000 SIZE=00010000";
    struct Case {
        const char *what;
        Commands commands;
        std::string line;
        int nth;
        std::string with, warning;
    } cases[] = {
        {"a read after the dump", {{"FFFE"}, {"4", "10"}}, ">>>> Reg 10", 0, "       >>>> Reg 10 = FD000000",
         "CARD #4 (METHOD=1 DEV=03): Reg 10 = FD000000 disagrees with the lines before it, which leave "
         "FD000008 there"},
        {"a write's read-back in a bit the register does not take", {{}, {"FFFE"}, {"4", "10", "0"}}, ">>>> Reg 10", 1,
         "       >>>> Reg 10 = 0000000C",
         "CARD #4 (METHOD=1 DEV=03): the write changed bits 00000004 of Reg 10, which the simulated register "
         "does not take"},
        {"a second dump", {{"FFFE"}, {"4", "3C", "5"}, {"4", "FFFF"}}, "[3C]", 14, "\t[3C] = 0x00000105",
         "CARD #4 (METHOD=1 DEV=03): [3C] = 0x00000105 disagrees with the lines before it, which leave 00000005 "
         "there"},
        {"a second window listing", {{}, {"FFFE"}, {}}, BIOS, 2, "            -->>   BIOS BASE=FEBE0000 SIZE=00020000",
         "CARD #4 (METHOD=1 DEV=03): the window lines disagree with the registers as the lines before leave them "
         "and the window listing of line 16 sized them"},
        {"another ID in the same slot", {{"FFFE"}, {"3"}}, "DEV=03", 2, "CARD #4  :  METHOD=1 BUS=00 DEV=03 ID=22221234",
         "CARD #4 (METHOD=1 DEV=03): ID=22221234 disagrees with the lines before it, which leave 11111234 there"},
    };
    for (const Case &c : cases) {
        std::string file;
        for (const std::string &out : session(parse(default_machine_text), c.commands))
            file += out;
        auto [text, lineno] = edited(file, c.line, c.nth, c.with);
        ASSERT_NE(lineno, 0u) << c.what;
        std::string warnings;
        parse(text, &warnings);
        EXPECT_NE(warnings.find("m.pci:" + std::to_string(lineno) + ": " + c.warning + "\n"), std::string::npos)
            << c.what << "\n" << warnings;
    }
}

// What editors and screens do to text: a UTF-8 byte-order mark, blanks at
// line ends, lines padded to 80 columns with CR LF, as a copy of a screen
// gives them.  A report and a capture load as the text they hold.
TEST(ReportFile, ByteOrderMarkAndBlanksAtLineEndsAreNotText)
{
    Machine pc = parse(default_machine_text);
    std::vector<std::string> runs = session(pc, {{"FFFE"}, {}});
    auto screen = [](const std::string &text) {
        std::string out = "\xEF\xBB\xBF";
        for (const std::string &line : lines(text))
            out += line + std::string(line.size() < 80 ? 80 - line.size() : 2, ' ') + "\r\n";
        return out;
    };
    auto trailing = [](const std::string &text) {
        std::string out = "\xEF\xBB\xBF";
        for (const std::string &line : lines(text))
            out += line + " \t \n";
        return out;
    };
    for (const std::string &text : {runs[0] + runs[1], std::string(default_machine_text)}) {
        std::string plain_warnings;
        Machine plain = parse(text, &plain_warnings);
        for (const std::string &changed : {screen(text), trailing(text)}) {
            std::string warnings;
            Machine m = parse(changed, &warnings);
            EXPECT_TRUE(machine_file_check::same(m, plain)) << changed;
            EXPECT_EQ(warnings, plain_warnings);
        }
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
        {"another device's I/O registers that change between runs: no more than left out",
         card(1, 1, 0, HOST) + header(HOST, {}) + card(2, 2, 0, 0) + io_regs + card(1, 1, 0, HOST) +
             header(HOST, {}) + card(2, 2, 0, 0x15) + header(0x15, {{0x08, 0x2A}}),
         card(1, 1, 0, HOST) + header(HOST, {}),
         "m.pci: no window listing: the base address registers and expansion ROM registers take no writes\n"
         "m.pci:18: CARD #2 (METHOD=2 DEV=00) is not the device CARD #1 (METHOD=1 DEV=00) shows in the same "
         "slot, and a simulated device answers both mechanisms alike: left out\n"},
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
        {"a listed card the dump lacks: its ID alone",
         card(1, 1, 3, NIC) + nic + card(1, 1, 3, NIC) + nic_windows + card(2, 1, 4, NIC),
         card(1, 1, 3, NIC) + nic + card(2, 1, 4, NIC) + header(NIC, {}),
         "m.pci:20: CARD #2 (METHOD=1 DEV=04) has no dump: beyond the ID and the registers the lines "
         "show, the configuration space is unknown and reads 0 (ZOBRIX FFFE prints it)\n"},
    };
    for (const Case &c : cases) {
        std::string warnings;
        Machine m = parse(c.report, &warnings);
        EXPECT_EQ(warnings, c.warnings) << c.what;
        EXPECT_EQ(run(m, {"FFFF"}), c.kept) << c.what;
    }
}

// The whole-machine scan's line under a bridge it does not follow.
const std::string NOT_FOLLOWED = "            -->> BRIDGE NOT FOLLOWED: SECONDARY BUS=00, UNCONFIGURED\n";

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
        {card(1, 1, 3, ID) + "            -->>    I/O BASE=0000E000 SIZE=00000020\n\t[00] = 0x12345678\n",
         "m.pci:3: dump row in a window listing"},
        {card(1, 1, 3, ID) + "\t[00] = 0x12345678\n            -->>    I/O BASE=0000E000 SIZE=00000020\n",
         "m.pci:3: window line in a dump"},
        {"CARD #1  :  METHOD=1 BUS=01 DEV=03 ID=12345678\n", "m.pci:1: BUS=01 in a card line without FUN=: the tool scans bus 00 only, but under /A"},
        {"CARD #1  :  METHOD=3 BUS=00 DEV=03 ID=12345678\n", "m.pci:1: METHOD=3: only mechanisms 1 and 2 exist"},
        {"CARD #1  :  METHOD=2 BUS=00 DEV=10 ID=12345678\n", "m.pci:1: DEV=10 lies beyond the devices of mechanism #2"},
        {"CARD #1  :  METHOD=1 BUS=00 DEV=03 ID=1234567Z\n", "m.pci:1: not a card line as the tool prints it"},
        {card(1, 1, 3, ID) + card(2, 1, 3, ID), "m.pci:2: METHOD=1 DEV=03 shown twice in one run"},
        {one + "\n       >>>> Reg 10 = 00000000\n", "m.pci:19: register line in a dump"},
        {one + "ZOBRIX.COM: not found\n", "m.pci:18: not a line the tool prints"},
        {card(1, 1, 3, ID) + "       >>>> Writing Reg\n", "m.pci:2: write notice without a register read before it"},
        {card(1, 1, 3, ID) + "       >>>> Reg 10 = 00000000\n       >>>> Writing Reg\n",
         "m.pci:2: a write with no read-back after it"},
        {card(1, 1, 3, ID) + "       >>>> Reg 10 = 00000000\n       >>>> Writing Reg\n       >>>> Reg 14 = 00000000\n",
         "m.pci:4: read-back of Reg 14 after a write to Reg 10"},
        {card(1, 1, 3, ID) + "       >>>> Reg 10 = 00000000\n       >>>> Reg 10 = 00000000\n",
         "m.pci:3: a second register read under one card"},
        {card(1, 1, 3, ID) + "       >>>> Reg 10 = 00000000\n" + card(2, 1, 4, ID) + "       >>>> Reg 10 = 00000000\n",
         "m.pci:4: register lines under two cards of one run"},
        {"CARD #1  :  METHOD=1 BUS=00 DEV=03 \rID=12345678\n", "m.pci:1: control character 0x0d: not a text line"},
        {card(1, 2, 3, ID) + "       >>>> Reg FD = 00000000\n",
         "m.pci:2: Reg FD reaches beyond the configuration space: the tool refuses it"},
        {card(1, 1, 3, ID) + "            -->>    ROM BASE=00000000 SIZE=00000010\n",
         "m.pci:2: window line of kind 'ROM': only I/O, MEMORY and BIOS exist"},
        {acard(1, 1, 0, 3, 8, ID), "m.pci:1: FUN=8: a device has functions 0-7"},
        {acard(1, 1, 0, 3, 0, ID) + acard(2, 1, 0, 3, 0, ID), "m.pci:2: METHOD=1 BUS=00 DEV=03 FUN=0 shown twice in one run"},
        {acard(1, 1, 0, 3, 0, ID) + card(2, 1, 4, ID),
         "m.pci:2: a card line without FUN= among card lines with it: one run prints one kind"},
        {card(1, 1, 3, ID) + acard(2, 1, 0, 4, 0, ID),
         "m.pci:2: a card line with FUN= among card lines without it: one run prints one kind"},
        {"\nZOBRIX (V1.00)\n" + NOT_FOLLOWED, "m.pci:3: bridge line before any card line"},
        {card(1, 1, 3, ID) + NOT_FOLLOWED,
         "m.pci:2: bridge line under a card line without FUN=: only the scan under /A follows bridges"},
        {acard(1, 1, 0, 3, 0, ID) + NOT_FOLLOWED + NOT_FOLLOWED, "m.pci:3: a second bridge line under one card"},
        {acard(1, 1, 0, 3, 0, ID) + "            -->> BRIDGE NOT FOLLOWED: SECONDARY BUS=00,\n",
         "m.pci:2: not a line the tool prints"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.text), c.error) << c.text;
}

// What the order of a whole-machine run's card lines tells where no dump
// does: a device whose other functions follow has more than one, a card
// line on a bus no line showed before follows the bridge that leads there,
// and a bridge not followed names its secondary bus.  A dump tells it all,
// and where it says otherwise a warning names the card.
TEST(ReportFile, WholeMachineLinesGiveFunctionsAndTheBridgesToEachBus)
{
    const uint32_t ID = 0x12345678;
    const std::string tree[] = {acard(1, 1, 0, 0, 0, ID), acard(2, 1, 0, 1, 0, ID), acard(3, 1, 0, 1, 1, ID),
                                acard(4, 1, 0, 2, 0, ID), acard(5, 1, 1, 0, 0, ID), acard(6, 1, 1, 1, 0, ID),
                                acard(7, 1, 2, 0, 0, ID), acard(8, 1, 1, 2, 0, ID), acard(9, 1, 0, 3, 0, ID),
                                acard(10, 1, 0, 4, 0, ID), acard(11, 1, 3, 0, 0, ID)};
    const std::string listing = tree[0] + tree[1] + tree[2] + tree[3] + tree[4] + tree[5] + tree[6] + tree[7] +
                                tree[8] + NOT_FOLLOWED + tree[9] + tree[10];
    // The firmware gave the first bridge buses up to 05, and the dump of
    // the second says 03 where the lines show bus 02 behind it.
    const std::map<unsigned, uint32_t> plain{}, single{{0x0C, 0}},
        to1{{0x0C, 0x10000}, {0x18, 0x050100}}, to3{{0x0C, 0x10000}, {0x18, 0x030301}},
        unconfigured{{0x0C, 0x10000}}, to_3{{0x0C, 0x10000}, {0x18, 0x030300}};
    const std::map<unsigned, uint32_t> *regs[] = {&plain, &single, &plain,        &to1,  &plain, &to3,
                                                  &plain, &plain,  &unconfigured, &to_3, &plain};
    std::string dumps = "\nZOBRIX (V1.00)\n";
    for (unsigned i = 0; i < 11; i++)
        dumps += tree[i] + header(ID, *regs[i]) + (i == 8 ? NOT_FOLLOWED : "");
    struct Expect {
        Location loc;
        uint8_t header_type;
        uint32_t buses;  // 0x18: primary, secondary, subordinate
    };
    struct Case {
        const char *what;
        std::string report;
        std::vector<Expect> devices;
        std::string warnings;
    } cases[] = {
        {"a listing alone", listing,
         {{{0, 0, 0}, 0x00, 0}, {{0, 1, 0}, 0x80, 0}, {{0, 1, 1}, 0x00, 0}, {{0, 2, 0}, 0x01, 0x020100},
          {{0, 3, 0}, 0x01, 0}, {{0, 4, 0}, 0x01, 0x030300}, {{1, 0, 0}, 0x00, 0}, {{1, 1, 0}, 0x01, 0x020201},
          {{1, 2, 0}, 0x00, 0}, {{2, 0, 0}, 0x00, 0}, {{3, 0, 0}, 0x00, 0}},
         "m.pci:1: CARD #1 (METHOD=1 BUS=00 DEV=00 FUN=0) and 10 other cards have no dump: beyond the ID and the "
         "registers the lines show, the configuration space is unknown and reads 0 (ZOBRIX FFFE prints it)\n"
         "m.pci:4: CARD #4 (METHOD=1 BUS=00 DEV=02 FUN=0) and 3 other cards are bridges, as the lines after them "
         "show, with no dump: each loads as a PCI-to-PCI bridge with the bus numbers the lines show, its "
         "subordinate bus the highest bus they show behind it (the firmware may have set it higher)\n"},
        {"the listing and header dumps", listing + dumps,
         {{{0, 0, 0}, 0x00, 0}, {{0, 1, 0}, 0x00, 0}, {{0, 1, 1}, 0x00, 0}, {{0, 2, 0}, 0x01, 0x050100},
          {{0, 3, 0}, 0x01, 0}, {{0, 4, 0}, 0x01, 0x030300}, {{1, 0, 0}, 0x00, 0}, {{1, 1, 0}, 0x01, 0x030301},
          {{1, 2, 0}, 0x00, 0}, {{2, 0, 0}, 0x00, 0}, {{3, 0, 0}, 0x00, 0}},
         "m.pci:2: CARD #2 (METHOD=1 BUS=00 DEV=01 FUN=0): its dump says header type 00, one function, but card "
         "lines of its other functions follow\n"
         "m.pci:6: CARD #6 (METHOD=1 BUS=01 DEV=01 FUN=0): its dump says secondary bus 03, but the lines show "
         "bus 02 behind it\n"},
    };
    for (const Case &c : cases) {
        std::string warnings;
        Machine m = parse(c.report, &warnings);
        EXPECT_EQ(warnings, c.warnings) << c.what;
        EXPECT_EQ(m.devices.size(), c.devices.size()) << c.what;
        for (const Expect &e : c.devices) {
            ASSERT_EQ(m.devices.count(e.loc), 1u) << c.what << ": " << location_text(e.loc);
            const Device &d = m.devices.at(e.loc);
            EXPECT_EQ(d.config[HEADER_TYPE_REG], e.header_type) << c.what << ": " << location_text(e.loc);
            EXPECT_EQ(get_dword(d.config, BRIDGE_BUS_REG) & 0xFFFFFF, e.buses) << c.what << ": " << location_text(e.loc);
            EXPECT_EQ(get_dword(d.config, 0), ID) << c.what;
        }
        EXPECT_TRUE(m.mech1 && !m.mech2) << c.what;
    }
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

// What a window line says of its register's read-back, worked by hand from
// the sizing rules: a line fits a register only where some read-back of a
// register holding the saved value gives it.  The saved value's set bits
// stay set after the all-ones write, so a base that is not a multiple of
// the size, or a base that is not the saved value, fits nowhere.
TEST(ReportFile, AWindowLineFitsOnlyARegisterThatCouldPrintIt)
{
    using W = ReportWindow;
    struct Case {
        const char *what;
        bool has_line;
        W line;
        uint8_t reg;
        uint32_t saved;
        bool fits;
        ReadBack rb;
    };
    const Case cases[] = {
        {"no line, register 0", false, {}, 0x10, 0, true, {0xFFFFFFFF, 0}},
        {"no line, register holds a value", false, {}, 0x10, 0xE001, false, {}},
        {"32 I/O ports", true, {W::IO, 0xE000, 0x20, 1}, 0x10, 0xE001, true, {0x0000FFFD, 0xFFE1}},
        {"I/O base not the saved value", true, {W::IO, 0xE000, 0x20, 1}, 0x10, 0xE101, false, {}},
        {"I/O base not a multiple of the size", true, {W::IO, 0xE010, 0x20, 1}, 0x10, 0xE011, false, {}},
        {"I/O size past 64K", true, {W::IO, 0, 0x20000, 1}, 0x10, 0x1, false, {}},
        {"I/O size not a multiple of 4", true, {W::IO, 0xE000, 6, 1}, 0x10, 0xE001, false, {}},
        {"1M of memory", true, {W::MEMORY, 0xFE800000, 0x100000, 1}, 0x14, 0xFE800008, true,
         {0xFFFFFFF1, 0xFFF00000}},
        {"memory base not a multiple of the size", true, {W::MEMORY, 0xFE880000, 0x100000, 1}, 0x14,
         0xFE880000, false, {}},
        {"128K ROM", true, {W::ROM, 0xFEBE0000, 0x20000, 1}, 0x30, 0xFEBE0001, true,
         {0xFFFFFFF0, 0xFFFE0000}},
        {"a ROM line on a base address register", true, {W::ROM, 0xFEBE0000, 0x20000, 1}, 0x10,
         0xFEBE0000, false, {}},
        {"a memory line on the ROM register", true, {W::MEMORY, 0xFEBE0000, 0x20000, 1}, 0x30,
         0xFEBE0000, false, {}},
    };
    for (const Case &c : cases) {
        ReadBack rb{};
        EXPECT_EQ(read_back_for(c.has_line ? &c.line : nullptr, c.reg, c.saved, &rb), c.fits) << c.what;
        if (c.fits) {
            EXPECT_EQ(rb.mask, c.rb.mask) << c.what;
            EXPECT_EQ(rb.bits, c.rb.bits) << c.what;
        }
    }
}

}  // namespace
