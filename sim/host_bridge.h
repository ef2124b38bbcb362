// A simulated PC's host bridge and the devices behind it, as the processor
// sees them through I/O ports.
#pragma once
#include <bitset>
#include <cstdint>
#include <map>

#include "device.h"

struct Machine {
    bool mech1 = true;  // CONFIG_ADDRESS at 0xCF8, CONFIG_DATA at 0xCFC
    bool mech2 = false;  // enable 0xCF8, forward 0xCFA, window 0xC000-0xCFFF
    std::map<Location, Device> devices;
    // Devices that answer under one mechanism only, with that mechanism,
    // where the bridge speaks both: what a PC's own scan showed under one
    // mechanism and not under the other.
    std::map<Location, unsigned> only_mechanism;

    // The device at loc if it answers under mechanism mech (1 or 2).
    Device *find(Location loc, unsigned mech);
};

// Ports that nothing claims read all ones and ignore writes, and an access
// no register takes at its width is split into byte accesses, as the
// processor's I/O bus does.
class HostBridge {
public:
    explicit HostBridge(Machine &machine) : machine_(machine) {}

    void out8(uint16_t port, uint8_t val);
    uint8_t in8(uint16_t port);
    void out32(uint16_t port, uint32_t val);
    uint32_t in32(uint16_t port);

    // Whether a configuration access, under either mechanism, has named
    // this bus, whether or not a device answered there.
    bool reached(uint8_t bus) const { return reached_[bus]; }

private:
    Device *mech1_target(uint8_t *off);
    Device *mech2_target(uint16_t port);

    Machine &machine_;
    uint32_t config_address_ = 0;
    uint8_t enable_ = 0;
    uint8_t forward_ = 0;
    std::bitset<256> reached_;
};
