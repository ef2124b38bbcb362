// The tool's own report as a machine: the tool, run on what it loads,
// prints the report again.
#include <gtest/gtest.h>

#include <sstream>

#include "default_machine.h"
#include "machine_file_check.h"
#include "machine_save.h"
#include "report_fixture.h"
#include "sim_fixture.h"

namespace {

// Runs appended to one file with >>, as a boot image keeps every run in
// ZOBRIX.TXT: every form loads, and the machine, the PC as the first run
// found it, prints every run again when the same commands run in turn.
TEST(ReportMachine, AppendedRunsOfEveryFormPlayBackInTurn)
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
TEST(ReportMachine, ALineThatDisagreesWithTheRunsBeforeItIsNamed)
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

TEST(ReportMachine, EachCardAnswersUnderTheMechanismsItWasShownUnder)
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

TEST(ReportMachine, WhatTheSimulatedPcCannotBeIsLeftOutAndNamed)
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

// What the order of a whole-machine run's card lines tells where no dump
// does: a device whose other functions follow has more than one, a card
// line on a bus no line showed before follows the bridge that leads there,
// and a bridge not followed names its secondary bus.  A dump tells it all,
// and where it says otherwise a warning names the card.
TEST(ReportMachine, WholeMachineLinesGiveFunctionsAndTheBridgesToEachBus)
{
    const uint32_t ID = 0x12345678;
    const std::string tree[] = {acard(1, 1, 0, 0, 0, ID), acard(2, 1, 0, 1, 0, ID), acard(3, 1, 0, 1, 1, ID),
                                acard(4, 1, 0, 2, 0, ID), acard(5, 1, 1, 0, 0, ID), acard(6, 1, 1, 1, 0, ID),
                                acard(7, 1, 2, 0, 0, ID), acard(8, 1, 1, 2, 0, ID), acard(9, 1, 0, 3, 0, ID),
                                acard(10, 1, 0, 4, 0, ID), acard(11, 1, 3, 0, 0, ID)};
    // The first bridge's window lines: a BAR at 0x10, its ROM at 0x38.
    const std::string bridge_windows = "            -->> MEMORY BASE=FEA00000 SIZE=00000100\n"
                                       "            -->>   BIOS BASE=FEB00000 SIZE=00010000\n";
    const std::string listing = tree[0] + tree[1] + tree[2] + tree[3] + bridge_windows + tree[4] + tree[5] +
                                tree[6] + tree[7] + tree[8] + NOT_FOLLOWED + tree[9] + tree[10];
    // The firmware gave the first bridge buses up to 05, and the dump of
    // the second says 03 where the lines show bus 02 behind it.
    const std::map<unsigned, uint32_t> plain{}, single{{0x0C, 0}},
        to1{{0x0C, 0x10000}, {0x10, 0xFEA00000}, {0x18, 0x050100}, {0x38, 0xFEB00000}}, to3{{0x0C, 0x10000}, {0x18, 0x030301}},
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
         "m.pci:8: CARD #6 (METHOD=1 BUS=01 DEV=01 FUN=0): its dump says secondary bus 03, but the lines show "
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
        EXPECT_EQ(get_dword(m.devices.at({0, 2, 0}).config, BRIDGE_ROM_REG), 0xFEB00000u) << c.what;
    }
    // Run on the machine, /A prints the listing again.
    EXPECT_EQ(run(parse(listing), {"/A"}), listing);
}

}  // namespace

namespace {

// A PCI-to-PCI bridge (a DEC 21150) on a board whose BIOS left the master-
// abort bit of its secondary status set, as probing an empty bus does.  The
// window listing sizes 0x18-0x24 and 0x30 of it like any card: all ones
// into the bus numbers (all writable), into the 16-bit I/O base and limit
// (bits 7-4 of each) with the secondary status, whose error bits a written 1
// clears, and into the memory and prefetchable base and limit (bits 15-4 of
// each); the I/O upper halves at 0x30 read 0.  Worked by hand from the
// bridge architecture, the read-backs are FFFFFFFF, 0280F0F0, FFF0FFF0 and
// FFF0FFF0.  Dump and listing come back as the board printed them.
TEST(ReportMachine, ABridgesRegistersComeBackAsTheListingSizedThem)
{
    const uint32_t ID = 0x00221011;
    const std::string bridge = card(1, 1, 4, ID);
    const std::string dump = bridge + header(ID, {{0x04, 0x02800107}, {0x08, 0x06040002}, {0x0C, 0x00010008},
                                                  {0x18, 0x20010100}, {0x1C, 0x2280D0D0}, {0x20, 0xFE00FE00},
                                                  {0x24, 0x0000FFF0}});
    const std::string listing = bridge + "            -->>    I/O BASE=20010100 SIZE=00000004\n"
                                         "            -->> MEMORY BASE=2280D0D0 SIZE=FD7F0F10\n"
                                         "            -->> MEMORY BASE=FE00FE00 SIZE=000F0010\n"
                                         "            -->> MEMORY BASE=0000FFF0 SIZE=000F0010\n";
    std::string warnings;
    Machine m = parse(dump + listing, &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(run(m), listing);
    EXPECT_EQ(run(m, {"1", "FFFF"}), dump);
    // The listing's restore writes the saved 1 back, which clears the bit.
    std::string after = session(m, {{}, {"1", "1C"}})[1];
    EXPECT_NE(after.find(bridge + "\n       >>>> Reg 1C = 0280D0D0\n"), std::string::npos) << after;

    // Saved, the bit a 1 clears is a w1c line, and the file lists the same.
    std::ostringstream saved;
    save_machine(saved, m);
    EXPECT_NE(saved.str().find("\nw1c 10: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 20\n"), std::string::npos)
        << saved.str();
    EXPECT_EQ(run(parse(saved.str())), listing);
}

}  // namespace
