// What a report's window lines say of their registers: the read-back each
// line needs, the register it fits, and the machine that gives the
// listing back.
#include <gtest/gtest.h>

#include "default_machine.h"
#include "report_fixture.h"
#include "report_windows.h"
#include "sim_fixture.h"

namespace {

TEST(ReportWindows, WindowLinesComeBackFromTheRegistersTheyFit)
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
TEST(ReportWindows, AWindowListingAloneGivesTheListingBack)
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

// A line whose size fits a Region makes the whole base writable, as on a
// real card; one that fits none leaves writable only what the read-back
// needs, so a register that ignored the all-ones write ignores every write.
TEST(ReportWindows, WindowsTakeWritesAsTheRegisterDid)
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

// What a window line says of its register's read-back, worked by hand from
// the sizing rules: a line fits a register only where some read-back of a
// register holding the saved value gives it.  The saved value's set bits
// stay set after the all-ones write, so a base that is not a multiple of
// the size, or a base that is not the saved value, fits nowhere.
TEST(ReportWindows, AWindowLineFitsOnlyARegisterThatCouldPrintIt)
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
        uint32_t clearable = 0;  // bits a written 1 clears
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
        // A bridge's I/O base and limit with the secondary status, whose
        // received-master-abort bit the all-ones write cleared.
        {"a bridge's 16-bit I/O window and its status", true, {W::MEMORY, 0x2280D0D0, 0xFD7F0F10, 1}, 0x1C,
         0x2280D0D0, true, {0xFFFFFFF1, 0x0280F0F0}, 0xF9000000},
        {"the same where no bit is cleared by a 1", true, {W::MEMORY, 0x2280D0D0, 0xFD7F0F10, 1}, 0x1C,
         0x2280D0D0, false, {}},
    };
    for (const Case &c : cases) {
        ReadBack rb{};
        EXPECT_EQ(read_back_for(c.has_line ? &c.line : nullptr, c.reg, c.saved, c.clearable, &rb), c.fits)
            << c.what;
        if (c.fits) {
            EXPECT_EQ(rb.mask, c.rb.mask) << c.what;
            EXPECT_EQ(rb.bits, c.rb.bits) << c.what;
        }
    }
}

}  // namespace
