#include <gtest/gtest.h>

#include "config_access.h"
#include "sim_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Device 3 of bus 0 answers under both mechanisms; its first dwords:
// ID 0x12348086, BAR0 0x0000e001 (32 I/O ports), then a memory BAR.
const char DEVICE3[] =
    "mechanisms 1 2\n"
    "00:03.0 Ethernet controller: test card\n"
    "00: 86 80 34 12 07 00 00 00 01 00 00 02 00 00 00 00\n"
    "10: 01 e0 00 00 00 00 bf fe 00 00 00 00 00 00 00 00\n"
    "\tRegion 0: I/O ports at e000 [size=32]\n"
    "\tRegion 1: Memory at febf0000 (32-bit, non-prefetchable) [size=64K]\n";

TEST(ConfigAccess, Mechanism1PortSequences)
{
    SimPc pc(DEVICE3);
    EXPECT_EQ(read_dw(0x10, 0, 3, 1), 0x0000E001u);
    EXPECT_EQ(pc.ports(), (Lines{"outl 0cf8 80001810", "inl 0cfc -> 0000e001", "outl 0cf8 00000000"}));

    EXPECT_EQ(write_dw(0x10, 0xFFFFFFFF, 0, 3, 1), 0xFFFFFFFFu);
    EXPECT_EQ(pc.ports(), (Lines{"outl 0cf8 80001810", "outl 0cfc ffffffff", "outl 0cf8 00000000"}));
    EXPECT_EQ(read_dw(0x10, 0, 3, 1), 0xFFFFFFE1u);  // 32 ports: bits 4-0 stay

    // An unaligned offset goes into CONFIG_ADDRESS as it is; the bridge
    // moves the whole dword that holds it.
    pc.ports();
    EXPECT_EQ(read_dw(0x02, 0, 3, 1), 0x12348086u);
    EXPECT_EQ(pc.ports()[0], "outl 0cf8 80001802");
}

TEST(ConfigAccess, Mechanism2PortSequences)
{
    SimPc pc(DEVICE3);
    EXPECT_EQ(read_dw(0x10, 0, 3, 2), 0x0000E001u);
    EXPECT_EQ(pc.ports(), (Lines{"outb 0cf8 80", "outb 0cfa 00", "inb c310 -> 01", "inb c311 -> e0",
                                 "inb c312 -> 00", "inb c313 -> 00", "outb 0cf8 00", "outb 0cfa 00"}));

    // Lowest byte first; the forward register keeps the bus number.
    EXPECT_EQ(write_dw(0x10, 0x12345678, 0, 3, 2), 0x12345678u);
    EXPECT_EQ(pc.ports(), (Lines{"outb 0cf8 80", "outb 0cfa 00", "outb c310 78", "outb c311 56",
                                 "outb c312 34", "outb c313 12", "outb 0cf8 00"}));
    // Only the address bits above the 32-port size took the write.
    EXPECT_EQ(read_dw(0x10, 0, 3, 2), 0x12345661u);
    pc.ports();
    write_dw(0x14, 0, 7, 3, 2);
    EXPECT_EQ(pc.ports()[1], "outb 0cfa 07");
}

TEST(ConfigAccess, BothMechanismsReachTheSameDword)
{
    SimPc pc(DEVICE3);
    for (uint16_t reg = 0; reg <= 0xFC; reg += 4)
        EXPECT_EQ(read_dw(reg, 0, 3, 1), read_dw(reg, 0, 3, 2)) << reg;
    // Unaligned under mechanism #2: exactly the four bytes from the offset.
    EXPECT_EQ(read_dw(0x02, 0, 3, 2), 0x00071234u);
}

TEST(ConfigAccess, EmptySlotsAndOtherMechanismNumbersReadAllOnes)
{
    SimPc pc(DEVICE3);
    EXPECT_EQ(read_dw(0, 0, 4, 1), 0xFFFFFFFFu);
    EXPECT_EQ(read_dw(0, 0, 4, 2), 0xFFFFFFFFu);
    for (uint16_t m : std::initializer_list<uint16_t>{0, 1, 3, 0xFFFF}) {
        pc.ports();
        EXPECT_EQ(read_dw(0, 0, 3, m), 0x12348086u) << m;
        EXPECT_EQ(pc.ports()[0], "outl 0cf8 80001800") << m;
    }
}

TEST(ConfigAccess, Mechanism2ReachesTheLastPortOfDevice15)
{
    SimPc pc("mechanisms 2\n00:0f.0 last\nf0: 00 00 00 00 00 00 00 00 00 00 00 00 dd cc bb aa\n");
    EXPECT_EQ(read_dw(0xFC, 0, 15, 2), 0xAABBCCDDu);
    Lines ports = pc.ports();
    EXPECT_EQ(ports[2], "inb cffc -> dd");
    EXPECT_EQ(ports[5], "inb cfff -> aa");
}

// Function 5 of device 3 on bus 2, beside function 0 of the same device:
// CONFIG_ADDRESS carries the function in bits 10-8, mechanism #2's enable
// register in bits 3-1 beside its key, and the forward register the bus.
TEST(ConfigAccess, FunctionNumberReachesBothMechanisms)
{
    SimPc pc("mechanisms 1 2\n"
             "02:03.0 function 0\n00: 86 80 00 11 00 00 00 00 00 00 00 00 00 00 80 00\n"
             "02:03.5 function 5\n00: 86 80 05 11 00 00 00 00 00 00 00 00 00 00 80 00\n");
    EXPECT_EQ(read_dw(0, 2, 3, 1, 5), 0x11058086u);
    EXPECT_EQ(pc.ports(), (Lines{"outl 0cf8 80021d00", "inl 0cfc -> 11058086", "outl 0cf8 00000000"}));
    EXPECT_EQ(read_dw(0, 2, 3, 2, 5), 0x11058086u);
    EXPECT_EQ(pc.ports(), (Lines{"outb 0cf8 8a", "outb 0cfa 02", "inb c300 -> 86", "inb c301 -> 80",
                                 "inb c302 -> 05", "inb c303 -> 11", "outb 0cf8 00", "outb 0cfa 00"}));
    write_dw(0x3C, 0x0A, 2, 3, 2, 5);
    EXPECT_EQ(pc.ports()[0], "outb 0cf8 8a");
    write_dw(0x3C, 0x0A, 2, 3, 1, 5);
    EXPECT_EQ(pc.ports()[0], "outl 0cf8 80021d3c");
    // Function 0 by default, and bits of a function number above 7 fall out.
    for (uint16_t m : std::initializer_list<uint16_t>{1, 2}) {
        EXPECT_EQ(read_dw(0, 2, 3, m), 0x11008086u) << m;
        EXPECT_EQ(read_dw(0, 2, 3, m, 8 + 5), 0x11058086u) << m;
    }
}

}  // namespace
