// A simulated PCI function: its 256 configuration bytes and, for each, the
// bits that a configuration write may change.  Writes land byte by byte, so
// a mechanism #1 dword write and four mechanism #2 byte writes do the same.
#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <tuple>

#include "config_regs.h"

using ConfigBytes = std::array<uint8_t, CONFIG_SPACE_SIZE>;

// The window sizes of base address registers 0-5 and, last, of the
// expansion ROM; 0 where the size is not known.
using WindowSizes = std::array<uint64_t, 7>;
const unsigned ROM_WINDOW = 6;

// The domain (PCI segment) comes last so that {bus, dev, fn} means domain
// 0000, the only one the I/O ports reach; it still orders first.
struct Location {
    uint8_t bus = 0, dev = 0, fn = 0;
    uint32_t domain = 0;
    auto operator<=>(const Location &o) const
    {
        return std::tie(domain, bus, dev, fn) <=> std::tie(o.domain, o.bus, o.dev, o.fn);
    }
    bool operator==(const Location &o) const = default;
};

// As lspci names it: "BB:DD.F", with "DDDD:" before it outside domain 0000.
std::string location_text(Location loc);

class Device {
public:
    ConfigBytes config{};
    ConfigBytes wmask{};
    ConfigBytes w1c{};  // bits a written 1 clears and a 0 leaves, where wmask lacks them
    std::string text;  // what the machine file says after the location

    uint8_t read8(uint8_t off) const { return config[off]; }
    void write8(uint8_t off, uint8_t val);
    uint32_t read32(uint8_t off) const;
    void write32(uint8_t off, uint32_t val);
};

// The dword at off of a configuration space, lowest byte first, and its
// writing.
uint32_t get_dword(const ConfigBytes &bytes, unsigned off);
void set_dword(ConfigBytes &bytes, unsigned off, uint32_t val);

// The bits of the dword at off that are error bits (8 and 11-15) of a
// bridge's secondary status, which the PCI-to-PCI bridge architecture and
// the PC Card standard make bits a written 1 clears: the window listing's
// all-ones write to the dword that holds them clears them, and so does its
// restore.
uint32_t secondary_error_bits(const ConfigBytes &config, unsigned off);

// What the dword at off of dev reads after all ones are written to it,
// were its bytes config.
uint32_t after_all_ones(const Device &dev, const ConfigBytes &config, unsigned off);

// What a window's size must be: its decoder compares the address bits
// above it.
bool is_power_of_two(uint64_t n);

// The layout of the header, from the low 7 bits of the header type byte
// (bit 7 only says the device has more functions).
unsigned header_layout(const ConfigBytes &config);
bool is_known_layout(const ConfigBytes &config);

// The configuration offset of window i (a base address register, or the
// expansion ROM register for ROM_WINDOW) in this header layout; 0 when the
// layout has no such register.
unsigned window_offset(const ConfigBytes &config, unsigned i);

// The write mask of a header: the registers software programs, and the
// address bits of each window above its size.  A window whose size is not
// known stays read-only.  Of a layout we do not know, only the command
// register takes writes.
ConfigBytes default_wmask(const ConfigBytes &config, const WindowSizes &sizes);
