/*
 * Writes all ones to configuration registers of simulated PCI devices and reads them back, so the
 * result shows which bits a write can change. The size that the machine text gives a region or ROM
 * decides its writable address bits.
 */
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace {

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

// 16K leaves bits 31-14 writable: FFFFC000h with the fixed type bits 0Ch reads FFFFC00Ch. The
// dword at 14h holds address bits alone, so all 32 change.
TEST(Device, A64BitBarTakesAllOfItsUpperDword)
{
    SimPc pc("00:05.0 x\n10: 0c 00 00 00 01 00 00 00\n\tRegion 0: Memory at 100000000 (64-bit, prefetchable) [size=16K]\n");
    Device &d = pc.machine.devices.begin()->second;
    d.write32(0x10, 0xFFFFFFFF);
    d.write32(0x14, 0xFFFFFFFF);
    EXPECT_EQ(d.read32(0x10), 0xFFFFC00Cu);
    EXPECT_EQ(d.read32(0x14), 0xFFFFFFFFu);
    // No region is listed at 18h, just past the pair, so the write leaves it zero.
    d.write32(0x18, 0xFFFFFFFF);
    EXPECT_EQ(d.read32(0x18), 0u);
}

}  // namespace
