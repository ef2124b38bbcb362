#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "ZOBRIX.h"
#include "card_reports.h"
#include "sim_fixture.h"

namespace {

std::vector<std::string> words(const std::string &text)
{
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), {}};
}

struct WindowCase {
    uint16_t reg;
    uint32_t saved, readback;
    const char *line;  // "" for no line
};

TEST(Windows, ClassBaseAndSizeFromSavedValueAndReadBack)
{
    const WindowCase cases[] = {
        // 32 I/O ports, with a 32-bit and with a 16-bit decoder
        {0x10, 0x0000E001, 0xFFFFFFE1, "            -->>    I/O BASE=0000E000 SIZE=00000020\n"},
        {0x10, 0x0000E001, 0x0000FFE1, "            -->>    I/O BASE=0000E000 SIZE=00000020\n"},
        // 1 MB prefetchable memory: bit 3 does not reach the base
        {0x14, 0xFE800008, 0xFFF00008, "            -->> MEMORY BASE=FE800000 SIZE=00100000\n"},
        // 128 KB expansion ROM; the enable bit of the saved value is cleared
        {0x30, 0xFEBE0000, 0xFFFE0001, "            -->>   BIOS BASE=FEBE0000 SIZE=00020000\n"},
        {0x30, 0xFEBE0001, 0xFFFE0001, "            -->>   BIOS BASE=FEBE0000 SIZE=00020000\n"},
        // not implemented
        {0x18, 0x00000000, 0x00000000, ""},
        // ignores the all-ones write but holds a value
        {0x10, 0x0000E001, 0x0000E001, "            -->>    I/O BASE=0000E000 SIZE=00002000\n"},
        // all ones back: I/O of 4 ports whatever the saved bit 0; ROM of 16 bytes
        {0x24, 0xFEBF0000, 0xFFFFFFFF, "            -->>    I/O BASE=FEBF0000 SIZE=00000004\n"},
        {0x30, 0x000C0000, 0xFFFFFFFF, "            -->>   BIOS BASE=000C0000 SIZE=00000010\n"},
        // upper dword of a 64-bit BAR, sized as a register of its own
        {0x14, 0x00000000, 0x0000000F, "            -->>    I/O BASE=00000000 SIZE=0000FFF4\n"},
        {0x14, 0x00000001, 0xFFFFFFFF, "            -->>    I/O BASE=00000000 SIZE=00000004\n"},
        // the I/O sum carries into the upper half; the memory sum wraps
        {0x10, 0x00000001, 0x00000001, "            -->>    I/O BASE=00000000 SIZE=00010000\n"},
        {0x10, 0x00000008, 0x00000008, "            -->> MEMORY BASE=00000000 SIZE=00000000\n"},
        {0x10, 0x00000000, 0xFFFFFFF0, "            -->> MEMORY BASE=00000000 SIZE=00000010\n"},
        // a ROM register where only the enable bit takes the write
        {0x30, 0x00000000, 0x00000001, "            -->>   BIOS BASE=00000000 SIZE=00000000\n"},
    };
    for (const WindowCase &c : cases) {
        EXPECT_EQ(printed([&] { PrintWindow(c.reg, c.saved, c.readback); }), c.line)
            << std::hex << c.reg << " " << c.saved << " " << c.readback;
    }
}

// A bridge: its ROM register is at 0x38 and its window registers follow
// BAR1, yet the report handles exactly the seven type-0 offsets, four
// accesses each, and leaves every byte as it found it.
TEST(Windows, SizesExactlySevenRegistersAndRestoresThem)
{
    SimPc pc("00:01.0 PCI bridge: test\n"
             "00: 86 80 44 12 07 00 10 00 00 00 04 06 00 00 01 00\n"
             "10: 00 00 00 fe 00 00 00 00 00 01 01 00 c1 c1 00 00\n"
             "20: 00 fe 00 fe f1 ff 01 00 00 00 00 00 00 00 00 00\n"
             "30: 00 00 00 00 40 00 00 00 00 00 00 00 0b 01 00 00\n"
             "\tRegion 0: Memory at fe000000 (32-bit, non-prefetchable) [size=4K]\n");
    ConfigBytes before = pc.machine.devices.begin()->second.config;
    std::string out = printed([] { DisplayWindow(0, 1, 1); });
    EXPECT_EQ(pc.machine.devices.begin()->second.config, before);

    // The addresses written to port 0CF8, less the writes that clear it.
    std::vector<std::string> addresses;
    for (const std::string &p : pc.ports()) {
        std::vector<std::string> w = words(p);
        if (w.size() == 3 && w[0] == "outl" && w[1] == "0cf8" && w[2] != "00000000")
            addresses.push_back(w[2]);
    }
    std::vector<std::string> expect;
    for (const char *off : {"10", "14", "18", "1c", "20", "24", "30"})
        for (int i = 0; i < 4; i++)
            expect.push_back(std::string("800008") + off);
    EXPECT_EQ(addresses, expect);
    // Bus numbers, I/O window, memory window and the upper half of the
    // 32-bit I/O window read back as if they were base address registers.
    EXPECT_EQ(out,
              "            -->> MEMORY BASE=FE000000 SIZE=00001000\n"
              "            -->>    I/O BASE=00010100 SIZE=00000004\n"
              "            -->>    I/O BASE=0000C1C0 SIZE=00000E10\n"
              "            -->> MEMORY BASE=FE00FE00 SIZE=000F0010\n"
              "            -->>    I/O BASE=0001FFF0 SIZE=00000010\n"
              "            -->>   BIOS BASE=00000000 SIZE=00000010\n");
}

// Device 3 answers under both mechanisms: BAR0 is 32 I/O ports at E000.
const char DEVICE3[] =
    "mechanisms 1 2\n"
    "00:03.0 Ethernet controller: test card\n"
    "00: 86 80 34 12 07 00 00 00 01 00 00 02 00 00 00 00\n"
    "10: 01 e0 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "\tRegion 0: I/O ports at e000 [size=32]\n";

using Lines = std::vector<std::string>;

// What a trace says of its holds (holds nest: a hold inside a hold is
// part of it): each outermost hold that writes a configuration register,
// from its hold to its release; and every configuration write, and every
// port operation while the mechanism-#2 window is mapped, that is not
// held.  A release without a hold, or a run that ends in a hold, fails.
struct HoldsSeen {
    std::vector<Lines> writing;
    Lines unheld;
};

HoldsSeen Holds(const Lines &trace)
{
    HoldsSeen seen;
    Lines current;
    bool writes = false, mapped = false;
    int depth = 0;
    for (const std::string &l : trace) {
        bool write = l.starts_with("outl 0cfc") || l.starts_with("outb c");
        if (l == "outb 0cf8 80")
            mapped = true;
        if (depth == 0 && l != "hold" && (write || mapped))
            seen.unheld.push_back(l);
        if (l == "outb 0cf8 00")
            mapped = false;
        if (l == "hold")
            depth++;
        if (depth)
            current.push_back(l);
        writes = writes || (depth && write);
        if (l == "release") {
            EXPECT_GT(depth, 0) << "release without a hold";
            if (--depth == 0) {
                if (writes)
                    seen.writing.push_back(current);
                current.clear();
                writes = false;
            }
        }
    }
    EXPECT_EQ(depth, 0) << "the run ended in a hold";
    return seen;
}

// The hold covers a register's sizing from the all-ones write to the
// restore, the register write of the front end and every mechanism-#2
// dword from the window mapped to the window closed: an interrupt or a
// signal in between would come upon the card at all ones, the register
// half written or the window left mapped.
TEST(Holds, FromTheAllOnesWriteToTheRestore)
{
    struct Case {
        const char *what;
        std::vector<const char *> args;
        unsigned writing;  // the holds that write: 7 sizings a card and mechanism
        Lines first;
    } cases[] = {
        {"sizing, mechanism #1", {"zobrix"}, 14,
         {"hold", "outl 0cf8 80001810", "outl 0cfc ffffffff", "outl 0cf8 00000000",
          "outl 0cf8 80001810", "inl 0cfc -> ffffffe1", "outl 0cf8 00000000",
          "outl 0cf8 80001810", "outl 0cfc 0000e001", "outl 0cf8 00000000", "release"}},
        {"register write, mechanism #1", {"zobrix", "1", "10", "12345678"}, 1,
         {"hold", "outl 0cf8 80001810", "outl 0cfc 12345678", "outl 0cf8 00000000", "release"}},
        {"register write, mechanism #2", {"zobrix", "2", "10", "12345678"}, 1,
         {"hold", "hold", "outb 0cf8 80", "outb 0cfa 00", "outb c310 78", "outb c311 56",
          "outb c312 34", "outb c313 12", "outb 0cf8 00", "release", "release"}},
    };
    for (Case &c : cases) {
        SimPc pc(DEVICE3);
        pc.trace_holds();
        c.args.push_back(nullptr);
        printed([&] { ZobrixMain(int(c.args.size()) - 1, const_cast<char **>(c.args.data())); });
        HoldsSeen seen = Holds(pc.ports());
        EXPECT_EQ(seen.unheld, Lines{}) << c.what;
        ASSERT_EQ(seen.writing.size(), c.writing) << c.what;
        EXPECT_EQ(seen.writing[0], c.first) << c.what;
    }

    // Mechanism #2 sizes the same register with byte accesses, all inside,
    // each dword's own hold nested in the sizing's.
    SimPc pc(DEVICE3);
    pc.trace_holds();
    printed([] { DisplayWindow(0, 3, 2); });
    HoldsSeen seen = Holds(pc.ports());
    EXPECT_EQ(seen.unheld, Lines{});
    ASSERT_EQ(seen.writing.size(), 7u);
    EXPECT_EQ(seen.writing[0],
              (Lines{"hold", "hold", "outb 0cf8 80", "outb 0cfa 00", "outb c310 ff",
                     "outb c311 ff", "outb c312 ff", "outb c313 ff", "outb 0cf8 00", "release",
                     "hold", "outb 0cf8 80", "outb 0cfa 00", "inb c310 -> e1", "inb c311 -> ff",
                     "inb c312 -> ff", "inb c313 -> ff", "outb 0cf8 00", "outb 0cfa 00",
                     "release", "hold", "outb 0cf8 80", "outb 0cfa 00", "outb c310 01",
                     "outb c311 e0", "outb c312 00", "outb c313 00", "outb 0cf8 00", "release",
                     "release"}));
}

TEST(Dumps, HeaderOrWholeSpaceBySelector)
{
    SimPc pc("00:00.0 host bridge\n00: 86 80 37 12 00 00 00 00 02 00 00 06 00 00 00 00\n");
    for (uint16_t sel : std::initializer_list<uint16_t>{0xFFFF, 0xFFFE, 0x0000, 0x1234}) {
        std::string out = printed([&] { DisplayRegisters(0, 0, 1, sel); });
        EXPECT_TRUE(out.ends_with('\n')) << sel;
        std::vector<std::string> rows = lines(out);
        ASSERT_EQ(rows.size(), sel == 0xFFFF ? 16u : 64u) << sel;
        EXPECT_EQ(rows[0], "\t[00] = 0x12378086") << sel;
        EXPECT_EQ(rows[1], "\t[04] = 0x00000000") << sel;
        EXPECT_EQ(rows.back(), sel == 0xFFFF ? "\t[3C] = 0x00000000" : "\t[FC] = 0x00000000") << sel;
        for (const std::string &p : pc.ports())
            EXPECT_NE(p.rfind("outl 0cfc", 0), 0u) << "a dump writes nothing";
    }
}

// A mechanism #1 trace as register accesses: "r10" a read of offset 0x10,
// "w04=00000104" a write; holds and releases as they are.
Lines Accesses(const Lines &trace)
{
    Lines out;
    std::string reg;
    for (const std::string &l : trace) {
        std::vector<std::string> w = words(l);
        if (w.size() == 1)
            out.push_back(l);
        else if (w[0] == "outl" && w[1] == "0cf8" && w[2] != "00000000")
            reg = w[2].substr(6);
        else if (w[0] == "inl")
            out.push_back("r" + reg);
        else if (w[0] == "outl" && w[1] == "0cfc")
            out.push_back("w" + reg + "=" + w[2]);
    }
    return out;
}

// The sizing of four registers, read, all ones, read back, restore.
Lines Sized(std::initializer_list<std::pair<const char *, const char *>> regs)
{
    Lines out;
    for (const auto &[reg, saved] : regs)
        for (std::string a : {std::string("r"), std::string("w=ffffffff"), std::string("r"),
                              std::string("w=") + saved})
            out.push_back(a.insert(1, reg));
    return out;
}

Lines Joined(std::initializer_list<Lines> parts)
{
    Lines out;
    for (const Lines &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each header layout has its own window registers; a bridge's bus numbers
// and forwarding windows are none of them.  While they hold all ones the
// function decodes nothing, the status half of the command dword written 0
// (its error bits clear where a 1 is written), all inside one hold, the
// lines printed after it; a host bridge keeps its decoding, and a
// function already silent needs no command write.  Every byte is as it
// was afterwards.
TEST(WholeMachineWindows, ByHeaderLayoutWithDecodingOff)
{
    const std::string bridge_rows = "10: 00 00 00 fe 00 00 00 00 00 01 01 00 c1 c1 00 00\n"
                                    "20: 00 fe 00 fe f1 ff 01 00 00 00 00 00 00 00 00 00\n"
                                    "30: 00 00 00 00 40 00 00 00 00 00 fc 00 0b 01 00 00\n"
                                    "\tRegion 0: Memory at fe000000 (32-bit, non-prefetchable) [size=4K]\n"
                                    "\tExpansion ROM at 00fc0000 [disabled] [size=256K]\n";
    struct Case {
        const char *what;
        std::string machine;
        Lines accesses;
        std::string out;
    } cases[] = {
        {"PCI-to-PCI bridge",
         "00:01.0 bridge\n00: 86 80 44 12 07 01 10 00 00 00 04 06 00 00 01 00\n" + bridge_rows,
         Joined({{"r08", "hold", "r04", "w04=00000104"},
                 Sized({{"10", "fe000000"}, {"14", "00000000"}, {"38", "00fc0000"}}),
                 {"w04=00000107", "release"}}),
         "            -->> MEMORY BASE=FE000000 SIZE=00001000\n"
         "            -->>   BIOS BASE=00FC0000 SIZE=00040000\n"},
        {"host bridge",
         "00:01.0 host bridge\n00: 86 80 44 12 07 01 10 00 00 00 00 06 00 00 00 00\n"
         "10: 08 00 00 e0 00 00 00 00 00 00 00 00 00 00 00 00\n"
         "\tRegion 0: Memory at e0000000 (32-bit, prefetchable) [size=256M]\n",
         Joined({{"r08", "hold"},
                 Sized({{"10", "e0000008"}, {"14", "00000000"}, {"18", "00000000"}, {"1c", "00000000"},
                        {"20", "00000000"}, {"24", "00000000"}, {"30", "00000000"}}),
                 {"release"}}),
         "            -->> MEMORY BASE=E0000000 SIZE=10000000\n"},
        {"CardBus bridge, I/O decoding only",
         "00:01.0 CardBus bridge\n00: 86 80 44 12 01 00 00 02 00 00 07 06 00 00 02 00\n"
         "10: 00 10 bf fe 00 00 00 00 00 02 05 00 00 00 00 00\n"
         "\tRegion 0: Memory at febf1000 (32-bit, non-prefetchable) [size=4K]\n",
         Joined({{"r08", "hold", "r04", "w04=00000000"}, Sized({{"10", "febf1000"}}),
                 {"w04=00000001", "release"}}),
         "            -->> MEMORY BASE=FEBF1000 SIZE=00001000\n"},
        {"plain function, decoding off already",
         "00:01.0 card\n00: 86 80 44 12 04 00 00 00 00 00 00 02 00 00 00 00\n"
         "10: 01 e0 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
         "\tRegion 0: I/O ports at e000 [size=32]\n",
         Joined({{"r08", "hold", "r04"},
                 Sized({{"10", "0000e001"}, {"14", "00000000"}, {"18", "00000000"}, {"1c", "00000000"},
                        {"20", "00000000"}, {"24", "00000000"}, {"30", "00000000"}}),
                 {"release"}}),
         "            -->>    I/O BASE=0000E000 SIZE=00000020\n"},
        {"a layout not known",
         "00:01.0 odd\n00: 86 80 44 12 07 00 00 00 00 00 00 ff 00 00 7f 00\n", {}, ""},
    };
    for (Case &c : cases) {
        std::string warnings;
        SimPc pc(parse(c.machine, &warnings));
        pc.trace_holds();
        ConfigBytes before = pc.machine.devices.begin()->second.config;
        uint16_t layout = before[HEADER_TYPE_REG] & LAYOUT_BITS;
        std::string out = printed([&] { DisplayFunctionWindow(0, 1, 0, 1, layout); });
        EXPECT_EQ(Accesses(pc.ports()), c.accesses) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(pc.machine.devices.begin()->second.config, before) << c.what;
    }
}

// Under mechanism #2 the function travels in the enable register, each
// access of the sizing too.
TEST(WholeMachineWindows, FunctionNumberUnderMechanism2)
{
    SimPc pc("mechanisms 2\n"
             "00:03.0 function 0\n00: 86 80 34 12 00 00 00 00 00 00 00 02 00 00 80 00\n"
             "00:03.6 function 6\n00: 86 80 36 12 01 00 00 00 00 00 00 02 00 00 00 00\n"
             "10: 01 e0 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
             "\tRegion 0: I/O ports at e000 [size=32]\n");
    std::string out = printed([] { DisplayFunctionWindow(0, 3, 6, 2, PLAIN_HEADER); });
    EXPECT_EQ(out, "            -->>    I/O BASE=0000E000 SIZE=00000020\n");
    // The class and the command read, decoding off and back on, seven
    // sizings of four accesses: each opens the window with the key 8 and
    // function 6.
    Lines enables;
    for (const std::string &p : pc.ports())
        if (p.starts_with("outb 0cf8 ") && !p.ends_with(" 00"))
            enables.push_back(p);
    EXPECT_EQ(enables, Lines(4 + 7 * 4, "outb 0cf8 8c"));
}

}  // namespace
