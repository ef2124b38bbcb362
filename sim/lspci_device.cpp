#include "lspci_device.h"

#include <algorithm>

#include "config_ports.h"

#include "text_fields.h"

namespace {

std::string window_text(unsigned i, unsigned off)
{
    return (i == ROM_WINDOW ? "expansion ROM register at 0x" : "base address register at 0x") +
           hex_text(off, 2);
}

// The address that base address register i holds (both halves of a
// 64-bit one); true for an I/O register.
bool bar_address(const Device &dev, unsigned i, uint64_t *addr, bool *is64)
{
    unsigned off = window_offset(dev.config, i);
    uint32_t val = dev.read32(uint8_t(off));
    if (val & 1) {
        *addr = val & ~3u;
        *is64 = false;
        return true;
    }
    *is64 = (val & 6) == 4 && i + 1 < ROM_WINDOW && window_offset(dev.config, i + 1);
    *addr = (val & ~0xFu) | (*is64 ? uint64_t(dev.read32(uint8_t(off + 4))) << 32 : 0);
    return false;
}

// Where lspci -v named no register, the line goes to the next register of
// its kind that holds its address: lspci passes over empty registers and
// the upper halves of 64-bit ones.
void place_unnamed(PendingDevice &p, const LineSource &lines)
{
    unsigned next = 0;
    for (const UnnamedWindow &u : p.unnamed) {
        unsigned i = next;
        bool is64 = false;
        while (i < ROM_WINDOW && window_offset(p.dev.config, i)) {
            uint64_t addr = 0;
            bool is_io = bar_address(p.dev, i, &addr, &is64);
            if (is_io == u.is_io && (!u.addr || *u.addr == addr))
                break;
            i += 1 + is64;
        }
        if (i >= ROM_WINDOW || !window_offset(p.dev.config, i)) {
            lines.warn_of({"window line no register holds", "window lines no register holds"}, u.line,
                          "no base address register of device " + location_text(p.loc) +
                              " holds this window's address; its size is not used");
            continue;
        }
        p.sizes[i] = u.size;
        p.size_lines[i] = u.line;
        next = i + 1 + is64;
    }
}

// What a register of window i's kind can decode: from its lowest address
// bit to the highest bit it holds.
struct SizeRange {
    uint64_t min, max;
    const char *what;
};

SizeRange size_range(const Device &dev, unsigned i)
{
    if (i == ROM_WINDOW)
        return {0x800, 1ull << 31, "an expansion ROM"};
    uint64_t addr = 0;
    bool is64 = false;
    if (bar_address(dev, i, &addr, &is64))
        return {4, 1ull << 31, "an I/O window"};
    if (is64)
        return {16, 1ull << 63, "a 64-bit memory window"};
    return {16, 1ull << 31, "a 32-bit memory window"};
}

std::string size_text(uint64_t size)
{
    return "size 0x" + hex_text(size, 1);
}

// Why window i of p cannot have the size its line gives, or "".
std::string size_fault(const PendingDevice &p, unsigned i, unsigned off)
{
    uint64_t size = p.sizes[i];
    if (!is_power_of_two(size))
        return size_text(size) + " is not a power of two";
    uint32_t reg = p.dev.read32(uint8_t(off));
    if (i == ROM_WINDOW && p.rom_addr && *p.rom_addr != (reg & 0xFFFFF800))
        return "holds " + hex_text(reg, 8) + ", not this line's " + hex_text(*p.rom_addr, 8) +
               ", where the BIOS copied the ROM: " + size_text(size) +
               " is the copy's, not the register's; no size is assumed";
    SizeRange range = size_range(p.dev, i);
    if (size < range.min || size > range.max)
        return size_text(size) + " does not fit " + range.what + " (0x" + hex_text(range.min, 1) + " to 0x" +
               hex_text(range.max, 1) + ")";
    return "";
}

// The sizes a line gives that its register cannot have are not used: old
// kernels derived some from resource bounds, and a register decodes a power
// of two only, within the range of its kind; the size of a copy of the ROM
// elsewhere says nothing of the register.  Where wmask rows give the
// register's bits, the size does not matter.
void check_sizes(PendingDevice &p, const LineSource &lines)
{
    for (unsigned i = 0; i < p.sizes.size(); i++) {
        unsigned off = window_offset(p.dev.config, i);
        if (!off || !p.sizes[i] || p.overridden[off / ROW_BYTES])
            continue;
        std::string fault = size_fault(p, i, off);
        if (fault.empty())
            continue;
        lines.warn_of({"size not used", "sizes not used"}, p.size_lines[i], "device " + location_text(p.loc) + ": " +
                                                             window_text(i, off) + ": " + fault +
                                                             "; the register ignores writes");
        p.sizes[i] = 0;
        p.unsized_said.set(i);
    }
}

// A window with an address but no size cannot be sized, so it is modelled
// as a register that ignores writes.
void warn_unsized(const PendingDevice &p, const LineSource &lines)
{
    for (unsigned i = 0; i < p.sizes.size(); i++) {
        unsigned off = window_offset(p.dev.config, i);
        if (off == 0)
            continue;
        uint32_t val = p.dev.read32(uint8_t(off));
        bool is64 = i != ROM_WINDOW && (val & 7) == 4;
        if (val != 0 && p.sizes[i] == 0 && !p.unsized_said[i] && !p.overridden[off / ROW_BYTES])
            lines.warn_of({"register without a size", "registers without a size"}, p.line,
                          "device " + location_text(p.loc) + ": " + window_text(i, off) + " holds " +
                              hex_text(val, 8) + " but no size is given; it ignores writes");
        if (is64)
            i++;  // its upper half goes with it
    }
}

}  // namespace

Device finish_device(PendingDevice &p, const LineSource &lines)
{
    place_unnamed(p, lines);
    check_sizes(p, lines);
    p.dev.wmask = default_wmask(p.dev.config, p.sizes);
    for (unsigned r = 0; r < ROWS; r++)
        if (p.overridden[r])
            std::copy_n(p.wmask_rows.begin() + r * ROW_BYTES, ROW_BYTES,
                        p.dev.wmask.begin() + r * ROW_BYTES);
    warn_unsized(p, lines);
    return p.dev;
}

std::string window_in_mech2_ports(const PendingDevice &p)
{
    if (!(p.dev.config[COMMAND_REG] & 1))
        return "";  // I/O space decoding is off
    for (unsigned i = 0; i < ROM_WINDOW; i++) {
        unsigned off = window_offset(p.dev.config, i);
        uint64_t base = 0;
        bool is64 = false;
        if (!off || !bar_address(p.dev, i, &base, &is64)) {
            i += is64;
            continue;
        }
        // A window is aligned to its size, and none of I/O is as large as
        // 0xC000's alignment: one that reaches into the ports starts there.
        if (base >= WINDOW_FIRST && base <= WINDOW_LAST)
            return "I/O window at " + hex_text(base, 4) + " (" + window_text(i, off) + ")";
    }
    return "";
}
