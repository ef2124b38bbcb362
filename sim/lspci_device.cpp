#include "lspci_device.h"

#include <algorithm>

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
            lines.warn(u.line, "no base address register of device " + location_text(p.loc) +
                                   " holds this window's address; its size is not used");
            continue;
        }
        p.sizes[i] = u.size;
        p.size_lines[i] = u.line;
        next = i + 1 + is64;
    }
}

// Old kernels derived some sizes from resource bounds; a register decodes
// a power of two only.
void check_sizes(PendingDevice &p, const LineSource &lines)
{
    for (unsigned i = 0; i < p.sizes.size(); i++) {
        unsigned off = window_offset(p.dev.config, i);
        if (off && p.sizes[i] && !is_power_of_two(p.sizes[i])) {
            lines.warn(p.size_lines[i], "device " + location_text(p.loc) + ": " + window_text(i, off) +
                                            ": size 0x" + hex_text(p.sizes[i], 1) +
                                            " is not a power of two; the register ignores writes");
            p.sizes[i] = 0;
            p.unsized_said.set(i);
        }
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
            lines.warn(p.line, "device " + location_text(p.loc) + ": " + window_text(i, off) + " holds " +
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
