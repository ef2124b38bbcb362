// The simulated host bridge under any sequence of port operations: nothing
// crashes, and no operation changes a configuration bit that its byte's
// write mask protects, nor a mask, nor the machine itself. The machines are
// the built-in one and those of the seed folders (machines/, tests/data/lspci/),
// each under each set of configuration mechanisms. The input's first byte
// picks one; the rest are the operations, 7 bytes each: which (out8, in8,
// out32, in32), the port and the value, little-endian.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "default_machine.h"
#include "host_bridge.h"
#include "machine_file.h"

namespace {

std::vector<Machine> machines;

void add_machine(Machine machine)
{
    for (bool mech1 : {false, true}) {
        for (bool mech2 : {false, true}) {
            machine.mech1 = mech1;
            machine.mech2 = mech2;
            if (mech1 || mech2)
                machines.push_back(machine);
        }
    }
}

uint32_t little_endian(const uint8_t *p, unsigned n)
{
    uint32_t v = 0;
    for (unsigned k = 0; k < n; k++)
        v |= uint32_t(p[k]) << (8 * k);
    return v;
}

void operate(HostBridge &bridge, const uint8_t *op)
{
    uint16_t port = uint16_t(little_endian(op + 1, 2));
    uint32_t val = little_endian(op + 3, 4);
    switch (op[0] % 4) {
    case 0:
        bridge.out8(port, uint8_t(val));
        break;
    case 1:
        bridge.in8(port);
        break;
    case 2:
        bridge.out32(port, val);
        break;
    default:
        bridge.in32(port);
    }
}

void check(const Machine &before, const Machine &after)
{
    if (after.devices.size() != before.devices.size() || after.mech1 != before.mech1 ||
        after.mech2 != before.mech2) {
        fprintf(stderr, "FINDING: the machine itself changed\n");
        abort();
    }
    for (const auto &[loc, dev] : before.devices) {
        const Device &now = after.devices.at(loc);
        for (unsigned b = 0; b < dev.config.size(); b++) {
            if (((now.config[b] ^ dev.config[b]) & ~dev.wmask[b]) || now.wmask[b] != dev.wmask[b]) {
                fprintf(stderr, "FINDING: %02x:%02x.%x byte %02x went from %02x to %02x, mask %02x\n",
                        loc.bus, loc.dev, loc.fn, b, dev.config[b], now.config[b], dev.wmask[b]);
                abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::ostringstream warnings;
    std::istringstream built_in(default_machine_text);
    add_machine(load_machine(built_in, "built-in machine", warnings));
    for (const char *dir : {MACHINES_DIR, LSPCI_DIR}) {
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(dir))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const auto &file : files)
            add_machine(load_machine_file(file.string(), warnings));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const Machine &before = machines[data[0] % machines.size()];
    Machine machine = before;
    HostBridge bridge(machine);
    const size_t OP = 7;
    for (size_t at = 1; at + OP <= size; at += OP)
        operate(bridge, data + at);
    check(before, machine);
    return 0;
}
