#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "sim_ports.h"

namespace {

// Functions 0 and 3 of one card, to follow a mechanisms line.
const std::string FUNCTIONS_0_3 =
    "00:02.0 VGA compatible controller: test\n"
    "00: 34 12 11 11 03 00 00 00 02 00 00 03 00 00 00 00\n"
    "10: 08 00 00 fd 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "30: 00 00 0c 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "\tRegion 0: Memory at fd000000 (32-bit, prefetchable) [size=16M]\n"
    "\tExpansion ROM at 000c0000 [disabled] [size=128K]\n"
    "\n"
    "00:02.3 Function 3 of the same card\n"
    "00: 34 12 22 22 00 00 00 00 00 00 00 00 00 00 00 00\n";
const std::string TWO_DEVICES = "mechanisms 1 2\n" + FUNCTIONS_0_3;

TEST(HostBridge, Mechanism1LatchesOnlyAFullDwordWrite)
{
    Machine m = SimPc(TWO_DEVICES).machine;
    HostBridge hb(m);
    hb.out32(0xCF8, 0x80001000);
    EXPECT_EQ(hb.in32(0xCFC), 0x11111234u);
    hb.out8(0xCF8, 0x00);  // a byte write is the mechanism #2 enable register
    EXPECT_EQ(hb.in32(0xCFC), 0x11111234u);
    hb.out32(0xCF8, 0x80001300);  // function 3
    EXPECT_EQ(hb.in32(0xCFC), 0x22221234u);
    hb.out32(0xCF8, 0x00001000);  // enable bit clear
    EXPECT_EQ(hb.in32(0xCFC), 0xFFFFFFFFu);
    hb.out32(0xCF8, 0x80011000);  // bus 1: nobody there
    EXPECT_EQ(hb.in32(0xCFC), 0xFFFFFFFFu);
}

TEST(HostBridge, Mechanism2MapsTheForwardedBusAndFunction)
{
    Machine m = SimPc(TWO_DEVICES).machine;
    HostBridge hb(m);
    EXPECT_EQ(hb.in8(0xC200), 0xFF);  // mapping off: an ordinary, empty port
    hb.out8(0xCF8, 0x80);
    EXPECT_EQ(hb.in8(0xC200), 0x34);
    EXPECT_EQ(hb.in8(0xC203), 0x11);
    hb.out8(0xCF8, 0x86);  // function 3
    EXPECT_EQ(hb.in8(0xC203), 0x22);
    hb.out8(0xCF8, 0x88);  // function 4, which the card lacks
    EXPECT_EQ(hb.in8(0xC200), 0xFF);
    hb.out8(0xCF8, 0x06);  // function 3 under key 0: the key alone maps the window
    EXPECT_EQ(hb.in8(0xC203), 0xFF);
    hb.out8(0xCF8, 0x80);
    hb.out8(0xCFA, 1);  // bus 1
    EXPECT_EQ(hb.in8(0xC200), 0xFF);
}

TEST(HostBridge, UnclaimedPortsReadAllOnes)
{
    Machine mech1_only = SimPc("00:02.0 x\n00: 34 12 11 11\n").machine;
    HostBridge hb(mech1_only);
    hb.out8(0xCF8, 0x80);
    EXPECT_EQ(hb.in8(0xC200), 0xFF);

    Machine mech2_only = SimPc("mechanisms 2\n" + FUNCTIONS_0_3).machine;
    HostBridge hb2(mech2_only);
    hb2.out32(0xCF8, 0x80001000);  // lands on the byte registers, key 0
    EXPECT_EQ(hb2.in32(0xCFC), 0xFFFFFFFFu);
    EXPECT_EQ(hb2.in8(0xC200), 0xFF);
}

TEST(Device, WritesGoThroughTheMaskByteByByte)
{
    SimPc pc(TWO_DEVICES);
    Device &vga = pc.machine.devices.begin()->second;
    vga.write32(0x10, 0xFFFFFFFF);
    EXPECT_EQ(vga.read32(0x10), 0xFF000008u);  // 16M, type bits read-only
    vga.write32(0x30, 0xFFFFFFFF);
    EXPECT_EQ(vga.read32(0x30), 0xFFFE0001u);  // 128K and the enable bit
    vga.write32(0x00, 0xFFFFFFFF);
    EXPECT_EQ(vga.read32(0x00), 0x11111234u);  // IDs are read-only
    vga.write32(0x3C, 0xFFFFFFFF);
    EXPECT_EQ(vga.read32(0x3C), 0x000000FFu);  // interrupt line only
}

// The smallest expansion ROM, 2K: bits 31-11 hold its address.
TEST(Device, A2KRomTakesItsAddressFromBit11Up)
{
    SimPc pc("00:05.0 x\n30: 00 00 0c 00\n\tExpansion ROM at 000c0000 [disabled] [size=2K]\n");
    Device &d = pc.machine.devices.begin()->second;
    d.write32(0x30, 0xFFFFFFFF);
    EXPECT_EQ(d.read32(0x30), 0xFFFFF801u);
}

TEST(Device, A64BitBarTakesAllOfItsUpperDword)
{
    SimPc pc("00:05.0 x\n10: 0c 00 00 00 01 00 00 00\n\tRegion 0: Memory at 100000000 (64-bit, prefetchable) [size=16K]\n");
    Device &d = pc.machine.devices.begin()->second;
    d.write32(0x10, 0xFFFFFFFF);
    d.write32(0x14, 0xFFFFFFFF);
    EXPECT_EQ(d.read32(0x10), 0xFFFFC00Cu);
    EXPECT_EQ(d.read32(0x14), 0xFFFFFFFFu);
    d.write32(0x18, 0xFFFFFFFF);
    EXPECT_EQ(d.read32(0x18), 0u);
}

}  // namespace
