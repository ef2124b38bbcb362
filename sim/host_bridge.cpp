/*
 * Turns port accesses into reads and writes of a simulated device's configuration bytes. Writes to
 * the address registers only latch state; a later data or window access combines that state with
 * its port to pick the device and offset, so the address has to be written first. Mechanism #2
 * works in bytes, and a dword access to its ports arrives as four of them.
 */
#include "host_bridge.h"

#include "config_ports.h"

namespace {

bool in_window(uint16_t port)
{
    return port >= WINDOW_FIRST && port <= WINDOW_LAST;
}

}  // namespace

Device *Machine::find(Location loc, unsigned mech)
{
    auto it = devices.find(loc);
    auto only = only_mechanism.find(loc);
    // A location without an only_mechanism entry answers under either mechanism.
    if (it == devices.end() || (only != only_mechanism.end() && only->second != mech))
        return nullptr;
    return &it->second;
}

// Bits 1-0 of CONFIG_ADDRESS do not select bytes: the whole dword moves.
Device *HostBridge::mech1_target(uint8_t *off)
{
    if (!(config_address_ & CONFIG_ENABLE))
        return nullptr;
    *off = uint8_t(config_address_ & 0xFC);
    // 0x80001A04 names bus 0, device 3, function 2, offset 0x04.
    Location loc{uint8_t(config_address_ >> 16), uint8_t((config_address_ >> 11) & 0x1F),
                 uint8_t((config_address_ >> 8) & 7)};
    reached_.set(loc.bus);
    return machine_.find(loc, 1);
}

// A non-zero key in the enable register maps devices 0-15 of the bus that
// the forward register names onto the window, 256 ports each; bits 3-1
// of the enable register pick the function.
Device *HostBridge::mech2_target(uint16_t port)
{
    if (!machine_.mech2 || !in_window(port) || (enable_ & 0xF0) == 0)
        return nullptr;
    // With 0x14 in the enable register, port 0xC305 is device 3, function 2, offset 0x05.
    Location loc{forward_, uint8_t((port >> 8) & 0xF), uint8_t((enable_ >> 1) & 7)};
    reached_.set(loc.bus);
    return machine_.find(loc, 2);
}

void HostBridge::out8(uint16_t port, uint8_t val)
{
    if (machine_.mech2 && port == ENABLE_REG)
        enable_ = val;
    else if (machine_.mech2 && port == FORWARD_REG)
        forward_ = val;
    else if (Device *d = mech2_target(port))
        d->write8(uint8_t(port), val);
}

uint8_t HostBridge::in8(uint16_t port)
{
    if (machine_.mech2 && port == ENABLE_REG)
        return enable_;
    if (machine_.mech2 && port == FORWARD_REG)
        return forward_;
    if (Device *d = mech2_target(port))
        return d->read8(uint8_t(port));
    return 0xFF;
}

void HostBridge::out32(uint16_t port, uint32_t val)
{
    uint8_t off = 0;
    // Tested before the split: under mechanism #1 a dword written here must not spill into enable_
    // and forward_, which share these ports.
    if (machine_.mech1 && port == CONFIG_ADDRESS) {
        config_address_ = val;
    } else if (machine_.mech1 && port == CONFIG_DATA) {
        if (Device *d = mech1_target(&off))
            d->write32(off, val);
    } else {
        for (unsigned k = 0; k < 4; k++)
            out8(uint16_t(port + k), uint8_t(val >> (8 * k)));
    }
}

uint32_t HostBridge::in32(uint16_t port)
{
    uint8_t off = 0;
    if (machine_.mech1 && port == CONFIG_DATA) {
        Device *d = mech1_target(&off);
        return d ? d->read32(off) : 0xFFFFFFFF;
    }
    uint32_t val = 0;
    // Ports nobody claims give 0xFF each, so a wholly unclaimed dword reads 0xFFFFFFFF.
    for (unsigned k = 0; k < 4; k++)
        val |= uint32_t(in8(uint16_t(port + k))) << (8 * k);
    return val;
}
