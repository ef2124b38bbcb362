// A simulated PC wired to the port operations, recording every one of them.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "host_bridge.h"
#include "machine_file.h"
#include "sim_ports.h"

class SimPc {
public:
    explicit SimPc(const std::string &machine_text)
        : SimPc(parse(machine_text)) {}
    explicit SimPc(Machine m) : machine(std::move(m)), bridge_(machine)
    {
        trace_ = open_memstream(&buf_, &len_);
        sim_ports_attach(&bridge_, trace_);
    }
    ~SimPc()
    {
        sim_ports_attach(nullptr, nullptr);
        fclose(trace_);
        free(buf_);
    }
    SimPc(const SimPc &) = delete;
    SimPc &operator=(const SimPc &) = delete;

    // From now on the trace also shows port_hold and port_release.
    void trace_holds() { sim_ports_attach(&bridge_, trace_, true); }

    // The port operations since the last call, one line each.
    std::vector<std::string> ports()
    {
        fflush(trace_);
        std::vector<std::string> out;
        std::istringstream in(std::string(buf_ + seen_, len_ - seen_));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        seen_ = len_;
        return out;
    }

    Machine machine;

private:
    static Machine parse(const std::string &text)
    {
        std::istringstream in(text);
        std::ostringstream warnings;
        return load_machine(in, "test", warnings);
    }

    HostBridge bridge_;
    char *buf_ = nullptr;
    size_t len_ = 0;
    size_t seen_ = 0;
    FILE *trace_ = nullptr;
};
