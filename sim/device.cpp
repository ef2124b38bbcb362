#include "device.h"

#include "config_regs.h"
#include "text_fields.h"

namespace {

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
    set_bytes(mask, BRIDGE_BUS_REG, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xF0});
    set_bytes(mask, BRIDGE_MEMORY_REG, {0xF0, 0xFF, 0xF0, 0xFF, 0xF0, 0xFF, 0xF0, 0xFF});
    if ((config[BRIDGE_PREFETCH_BASE_REG] & 0x0F) == 1) {
        set_dword(mask, BRIDGE_PREFETCH_UPPER_REG, 0xFFFFFFFF);
        set_dword(mask, BRIDGE_PREFETCH_UPPER_REG + 4, 0xFFFFFFFF);
    }
    if ((config[BRIDGE_IO_BASE_REG] & 0x0F) == 1)
        set_dword(mask, BRIDGE_IO_UPPER_REG, 0xFFFFFFFF);
    // Bits 12-15 are reserved; bit 10 is a status bit that a 1 clears.
    set_bytes(mask, BRIDGE_CONTROL_REG, {0xFF, 0x0B});
}

// A CardBus bridge (PC Card standard): bus numbers and CardBus latency
// timer, two memory windows of 4K granularity, two I/O windows of 4-byte
// granularity and the bridge control register.  Bits 1-0 of an I/O base
// are read-only and say whether the socket decodes 32 or only 16 I/O
// address bits; its limit decodes alike.  0x14 holds the capability
// pointer and the secondary status, which software does not program.
void cardbus_wmask(ConfigBytes &mask, const ConfigBytes &config)
{
    set_dword(mask, CARDBUS_BUS_REG, 0xFFFFFFFF);
    for (unsigned w = 0; w < CARDBUS_WINDOWS; w++) {
        unsigned memory = CARDBUS_MEMORY_REG + 8 * w, io = CARDBUS_IO_REG + 8 * w;
        set_dword(mask, memory, 0xFFFFF000);
        set_dword(mask, memory + 4, 0xFFFFF000);
        uint32_t io_bits = (config[io] & 3) == 1 ? 0xFFFFFFFC : 0x0000FFFC;
        set_dword(mask, io, io_bits);
        set_dword(mask, io + 4, io_bits);
    }
    // Bit 4 and bits 11-15 are reserved.
    set_bytes(mask, BRIDGE_CONTROL_REG, {0xEF, 0x07});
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

std::string location_text(Location loc)
{
    std::string domain = loc.domain ? hex_text(loc.domain, 4) + ":" : "";
    return domain + hex_text(loc.bus, 2) + ":" + hex_text(loc.dev, 2) + "." + hex_text(loc.fn, 1);
}

bool is_power_of_two(uint64_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

void Device::write8(uint8_t off, uint8_t val)
{
    uint8_t kept = uint8_t(~wmask[off] & ~(val & w1c[off]));
    config[off] = uint8_t((config[off] & kept) | (val & wmask[off]));
}

uint32_t secondary_error_bits(const ConfigBytes &config, unsigned off)
{
    const uint16_t ERROR_BITS = 0xF900;  // bits 8 and 11-15 of a status register
    unsigned layout = header_layout(config);
    unsigned status = layout == BRIDGE_HEADER    ? BRIDGE_SECONDARY_STATUS_REG
                      : layout == CARDBUS_HEADER ? CARDBUS_SECONDARY_STATUS_REG
                                                 : 0;
    return status && status / 4 == off / 4 ? uint32_t(ERROR_BITS) << (8 * (status % 4)) : 0;
}

uint32_t after_all_ones(const Device &dev, const ConfigBytes &config, unsigned off)
{
    uint32_t mask = get_dword(dev.wmask, off);
    return (get_dword(config, off) & ~mask & ~get_dword(dev.w1c, off)) | mask;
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

unsigned header_layout(const ConfigBytes &config)
{
    return config[HEADER_TYPE_REG] & LAYOUT_BITS;
}

bool is_known_layout(const ConfigBytes &config)
{
    return header_layout(config) <= CARDBUS_HEADER;
}

// Six base address registers in a plain header, two in a PCI-to-PCI
// bridge, one (the socket registers) in a CardBus bridge, which has no
// expansion ROM register.
unsigned window_offset(const ConfigBytes &config, unsigned i)
{
    const unsigned bars[] = {PLAIN_BARS, BRIDGE_BARS, CARDBUS_BARS}, roms[] = {ROM_REG, BRIDGE_ROM_REG, 0};
    if (!is_known_layout(config))
        return 0;
    unsigned layout = header_layout(config);
    if (i == ROM_WINDOW)
        return roms[layout];
    return i < bars[layout] ? BAR0_REG + 4 * i : 0;
}

ConfigBytes default_wmask(const ConfigBytes &config, const WindowSizes &sizes)
{
    ConfigBytes mask{};
    set_bytes(mask, COMMAND_REG, {0xFF, 0x07});
    if (!is_known_layout(config))
        return mask;
    set_bytes(mask, CACHE_LINE_SIZE_REG, {0xFF, 0xFF});  // and the latency timer
    mask[INTERRUPT_LINE_REG] = 0xFF;
    if (header_layout(config) == BRIDGE_HEADER)
        bridge_wmask(mask, config);
    if (header_layout(config) == CARDBUS_HEADER)
        cardbus_wmask(mask, config);
    for (unsigned i = 0; i < sizes.size(); i++)
        window_wmask(mask, config, i, sizes[i]);
    return mask;
}
