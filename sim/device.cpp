#include "device.h"

namespace {

const uint8_t HEADER_TYPE = 0x0E;
const uint8_t BRIDGE_HEADER = 1;  // PCI-to-PCI bridge layout

bool is_bridge(const ConfigBytes &config)
{
    return (config[HEADER_TYPE] & 0x7F) == BRIDGE_HEADER;
}

void set_dword(ConfigBytes &bytes, unsigned off, uint32_t val)
{
    for (unsigned k = 0; k < 4; k++)
        bytes[off + k] = uint8_t(val >> (8 * k));
}

uint32_t get_dword(const ConfigBytes &bytes, unsigned off)
{
    uint32_t val = 0;
    for (unsigned k = 0; k < 4; k++)
        val |= uint32_t(bytes[off + k]) << (8 * k);
    return val;
}

void set_bytes(ConfigBytes &bytes, unsigned off, std::initializer_list<uint8_t> vals)
{
    for (uint8_t v : vals)
        bytes[off++] = v;
}

// Bus numbers, the I/O, memory and prefetchable windows and the bridge
// control register: everything firmware programs in a bridge.  The upper
// halves of the I/O and prefetchable windows exist only where the low
// nibble of the base register says the window is 32-bit I/O or 64-bit
// memory; a 16-bit I/O window reads 0 up there.
void bridge_wmask(ConfigBytes &mask, const ConfigBytes &config)
{
    set_bytes(mask, 0x18, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xF0});
    set_bytes(mask, 0x20, {0xF0, 0xFF, 0xF0, 0xFF, 0xF0, 0xFF, 0xF0, 0xFF});
    if ((config[0x24] & 0x0F) == 1) {
        set_dword(mask, 0x28, 0xFFFFFFFF);
        set_dword(mask, 0x2C, 0xFFFFFFFF);
    }
    if ((config[0x1C] & 0x0F) == 1)
        set_dword(mask, 0x30, 0xFFFFFFFF);
    // Bits 12-15 are reserved; bit 10 is a status bit that a 1 clears.
    set_bytes(mask, 0x3E, {0xFF, 0x0B});
}

void window_wmask(ConfigBytes &mask, const ConfigBytes &config, unsigned i, uint64_t size)
{
    unsigned off = window_offset(config, i);
    if (off == 0 || size == 0)
        return;
    uint64_t addr_bits = ~(size - 1);
    if (i == ROM_WINDOW) {
        set_dword(mask, off, (uint32_t(addr_bits) & 0xFFFFF800) | 1);  // and the enable bit
        return;
    }
    uint32_t bar = get_dword(config, off);
    if (bar & 1) {
        set_dword(mask, off, uint32_t(addr_bits) & 0xFFFFFFFC);
        return;
    }
    set_dword(mask, off, uint32_t(addr_bits) & 0xFFFFFFF0);
    bool is64 = (bar & 6) == 4;
    if (is64 && i + 1 < ROM_WINDOW && window_offset(config, i + 1) != 0)
        set_dword(mask, off + 4, uint32_t(addr_bits >> 32));
}

}  // namespace

void Device::write8(uint8_t off, uint8_t val)
{
    config[off] = uint8_t((config[off] & ~wmask[off]) | (val & wmask[off]));
}

uint32_t Device::read32(uint8_t off) const
{
    return get_dword(config, off & 0xFC);
}

void Device::write32(uint8_t off, uint32_t val)
{
    for (unsigned k = 0; k < 4; k++)
        write8(uint8_t((off & 0xFC) + k), uint8_t(val >> (8 * k)));
}

unsigned window_offset(const ConfigBytes &config, unsigned i)
{
    bool bridge = is_bridge(config);
    if (i == ROM_WINDOW)
        return bridge ? 0x38 : 0x30;
    unsigned bars = bridge ? 2 : 6;
    return i < bars ? 0x10 + 4 * i : 0;
}

ConfigBytes default_wmask(const ConfigBytes &config, const WindowSizes &sizes)
{
    ConfigBytes mask{};
    set_bytes(mask, 0x04, {0xFF, 0x07});  // command
    set_bytes(mask, 0x0C, {0xFF, 0xFF});  // cache line size, latency timer
    mask[0x3C] = 0xFF;                    // interrupt line
    if (is_bridge(config))
        bridge_wmask(mask, config);
    for (unsigned i = 0; i < sizes.size(); i++)
        window_wmask(mask, config, i, sizes[i]);
    return mask;
}
