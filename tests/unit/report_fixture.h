// The tool's report as text: card lines, header dumps, and what the tool
// prints on a machine, for the tests of loading reports as machines.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ZOBRIX.h"
#include "sim_fixture.h"

inline std::string card(unsigned n, unsigned m, unsigned dev, uint32_t id)
{
    char buf[80];
    snprintf(buf, sizeof buf, "CARD #%u  :  METHOD=%u BUS=00 DEV=%02X ID=%08X\n", n, m, dev, id);
    return buf;
}

// A card line of the whole-machine run (/A).
inline std::string acard(unsigned n, unsigned m, unsigned bus, unsigned dev, unsigned fn, uint32_t id)
{
    char buf[80];
    snprintf(buf, sizeof buf, "CARD #%u  :  METHOD=%u BUS=%02X DEV=%02X FUN=%X ID=%08X\n", n, m, bus, dev, fn, id);
    return buf;
}

// The whole-machine scan's line under a bridge it does not follow.
const std::string NOT_FOLLOWED = "            -->> BRIDGE NOT FOLLOWED: SECONDARY BUS=00, UNCONFIGURED\n";

// A header dump: the ID at 00, the given registers, 0 elsewhere.
inline std::string header(uint32_t id, const std::map<unsigned, uint32_t> &regs)
{
    std::string out;
    for (unsigned off = 0; off < 0x40; off += 4) {
        char buf[40];
        uint32_t val = off == 0 ? id : regs.count(off) ? regs.at(off) : 0;
        snprintf(buf, sizeof buf, "\t[%02X] = 0x%08X\n", off, val);
        out += buf;
    }
    return out;
}

// What the tool prints for each command line in turn on one machine, the
// banner included: the runs a user appends to one file with >>.
inline std::vector<std::string> session(Machine machine, std::vector<std::vector<std::string>> commands)
{
    SimPc pc(std::move(machine));
    std::vector<std::string> outs;
    for (std::vector<std::string> &args : commands) {
        std::vector<char *> av{const_cast<char *>("zobrix")};
        for (std::string &a : args)
            av.push_back(a.data());
        outs.push_back(printed([&] { ZobrixMain(int(av.size()), av.data()); }));
    }
    return outs;
}

// The tool's output on the machine, from its first card line on.
inline std::string run(Machine machine, std::vector<std::string> args = {})
{
    std::string out = session(std::move(machine), {args})[0];
    size_t first = out.find("CARD #");
    return first == std::string::npos ? "" : out.substr(first);
}
