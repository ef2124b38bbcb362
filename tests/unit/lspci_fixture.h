// A machine loaded from an lspci capture with its warnings, and captures
// made to order: the rows of a function with the dwords a test sets.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "sim_fixture.h"

struct Loaded {
    Machine machine;
    std::string warnings;
};

inline Loaded load(const std::string &text, const std::string &name = "m.pci")
{
    Loaded l;
    l.machine = parse(text, &l.warnings, name);
    return l;
}

// What a register reads after all ones were written to it.
inline uint32_t read_back(Device &d, uint8_t off)
{
    d.write32(off, 0xFFFFFFFF);
    return d.read32(off);
}

// The 256 bytes of a function as lspci -xxx prints them, with the given
// dwords set: a header type byte, BARs and the like.
inline std::string rows(std::initializer_list<std::pair<unsigned, uint32_t>> dwords)
{
    uint8_t bytes[256] = {0x86, 0x80, 0x34, 0x12};
    for (auto [off, val] : dwords)
        for (unsigned k = 0; k < 4; k++)
            bytes[off + k] = uint8_t(val >> (8 * k));
    std::string text;
    char buf[8];
    for (unsigned off = 0; off < 256; off += 16) {
        snprintf(buf, sizeof buf, "%02x:", off);
        text += buf;
        for (unsigned i = 0; i < 16; i++) {
            snprintf(buf, sizeof buf, " %02x", bytes[off + i]);
            text += buf;
        }
        text += "\n";
    }
    return text;
}

inline Device &only_device(Loaded &l)
{
    EXPECT_EQ(l.machine.devices.size(), 1u);
    return l.machine.devices.begin()->second;
}

inline std::string warnings_of(const std::string &text)
{
    return load(text).warnings;
}
