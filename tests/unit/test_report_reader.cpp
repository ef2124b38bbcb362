// A report's lines read into runs: a line the tool does not print, or
// prints elsewhere, is refused at its line.
#include <gtest/gtest.h>

#include "report_fixture.h"
#include "sim_fixture.h"

namespace {

// Each case is a short report with a fault in its structure or in one field, and the expected text
// is the entire message: file name, line number and wording. Many of the faults depend on what
// came before: a register line is fine under a bare card line but refused once dump rows have
// begun, and a second card line is refused only if it repeats a slot or mixes the forms with and
// without FUN= in one run.
TEST(ReportReader, MalformedReportsAreRefusedWithFileAndLine)
{
    // The dump rows and card lines typed out below repeat this value as 12345678, so change them
    // together; otherwise row [00] would contradict its card line and the case would no longer
    // isolate the fault it names.
    const uint32_t ID = 0x12345678;
    std::string one = card(1, 1, 3, ID) + header(ID, {});
    // The line number in error is where the fault is pinned, not always the last line read: a dump
    // cut short is reported at its card line, and a write without a read-back at the register read
    // before it. Limits are tried just past the edge: DEV=10 is hex, one above the 0F that
    // mechanism #2 reaches, and a dword at FD would end at 100, one byte past FF.
    struct Case {
        std::string text, error;
    } cases[] = {
        {card(1, 1, 3, ID) + "\t[04] = 0x00000000\n", "m.pci:2: dump row [04] where [00] comes next"},
        {"\nZOBRIX (V1.00)\n\n\t[00] = 0x00000000\n", "m.pci:4: dump row before any card line"},
        {card(1, 1, 3, ID) + "\t[00] = 0x12345678\n", "m.pci:1: CARD #1 (METHOD=1 DEV=03) has 1 dump row: "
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
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows every case that differs,
    // each with its report text.
    for (const Case &c : cases)
        EXPECT_EQ(refusal(c.text), c.error) << c.text;
}

}  // namespace
