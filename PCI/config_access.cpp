#include "config_access.h"

#include "config_ports.h"
#include "ports.h"

namespace {

// CONFIG_ADDRESS: enable bit, bus in 23-16, device in 15-11, function in
// 10-8, offset below.  The offset is added, not masked: its low two bits
// reach the register.
uint32_t mech1_address(uint16_t reg, uint16_t bus, uint16_t dev, uint16_t fn)
{
    uint16_t devbits = uint16_t(dev << 11 | (fn & 7) << 8);
    return CONFIG_ENABLE | uint32_t(bus) << 16 | (uint32_t(devbits) + uint32_t(reg));
}

// Mechanism #2 maps each device's 256 configuration bytes onto its own
// 256 ports of the window.
uint16_t mech2_port(uint16_t reg, uint16_t dev)
{
    return uint16_t(uint16_t(dev << 8) + reg) | WINDOW_FIRST;
}

// The enable register: the key in bits 7-4, the function in bits 3-1, no
// special cycles.
void mech2_open(uint16_t bus, uint16_t fn)
{
    port_out8(ENABLE_REG, uint8_t(ENABLE_KEY | (fn & 7) << 1));
    port_out8(FORWARD_REG, uint8_t(bus));
}

}  // namespace

uint32_t read_dw(uint16_t reg, uint16_t bus, uint16_t dev, uint16_t m, uint16_t fn)
{
    uint32_t val = 0;
    if (m != 2) {
        port_out32(CONFIG_ADDRESS, mech1_address(reg, bus, dev, fn));
        val = port_in32(CONFIG_DATA);
        port_out32(CONFIG_ADDRESS, 0);
        return val;
    }
    // A mechanism-#2 dword is four byte accesses with the window mapped
    // in between: held, so that no interrupt handler comes upon the window
    // mapped or a register half written, and no signal ends the program
    // with the window left on.
    port_hold();
    mech2_open(bus, fn);
    uint16_t addr = mech2_port(reg, dev);
    for (unsigned k = 0; k < 4; k++)
        val |= uint32_t(port_in8(uint16_t(addr + k))) << (8 * k);
    port_out8(ENABLE_REG, 0);
    port_out8(FORWARD_REG, 0);
    port_release();
    return val;
}

uint32_t write_dw(uint16_t reg, uint32_t data, uint16_t bus, uint16_t dev, uint16_t m,
                  uint16_t fn)
{
    if (m != 2) {
        port_out32(CONFIG_ADDRESS, mech1_address(reg, bus, dev, fn));
        port_out32(CONFIG_DATA, data);
        port_out32(CONFIG_ADDRESS, 0);
        return data;
    }
    port_hold();  // as in read_dw
    mech2_open(bus, fn);
    uint16_t addr = mech2_port(reg, dev);
    // Four single-byte configuration writes, lowest byte first.
    for (unsigned k = 0; k < 4; k++)
        port_out8(uint16_t(addr + k), uint8_t(data >> (8 * k)));
    // The forward register keeps the bus number: every call sets it anew.
    port_out8(ENABLE_REG, 0);
    port_release();
    return data;
}
