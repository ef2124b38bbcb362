#include <gtest/gtest.h>

#include "sim_fixture.h"
#include "sim_ports.h"

namespace {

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

}  // namespace
