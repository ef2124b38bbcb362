// A simulated PC wired to the port operations, recording every one of them,
// and what the tests share about loading machine text and catching output.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_bridge.h"
#include "machine_file.h"
#include "sim_ports.h"

// Functions 0 and 3 of one card, to follow a mechanisms line.
const std::string FUNCTIONS_0_3 =
    "00:02.0 VGA compatible controller: test\n"
    "00: 34 12 11 11 03 00 00 00 02 00 00 03 00 00 00 00\n"
    "10: 08 00 00 fd 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "30: 00 00 0c 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
    "\tRegion 0: Memory at fd000000 (32-bit, prefetchable) [size=16M]\n"
    "\tExpansion ROM at 000c0000 [disabled] [size=128K]\n"
    "\n"
    "00:02.3 Function 3 of the same card\n"
    "00: 34 12 22 22 00 00 00 00 00 00 00 00 00 00 00 00\n";
const std::string TWO_DEVICES = "mechanisms 1 2\n" + FUNCTIONS_0_3;

// A device line and its first hex row.
const std::string DEV = "00:03.0 a card\n";
const std::string ROW0 = "00: 86 80 34 12 00 00 00 00 00 00 00 02 00 00 00 00\n";

// TEXT's lines, without their line ends.
inline std::vector<std::string> lines(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The machine TEXT loads to, under NAME; its warnings into *warnings.
inline Machine parse(const std::string &text, std::string *warnings = nullptr,
                     const std::string &name = "m.pci")
{
    std::istringstream in(text);
    std::ostringstream warn;
    Machine m = load_machine(in, name, warn);
    if (warnings)
        *warnings = warn.str();
    return m;
}

// The loader's refusal of what IN holds, or "(loaded)".
inline std::string refusal(std::istream &in, const std::string &name = "m.pci")
{
    try {
        std::ostringstream warn;
        load_machine(in, name, warn);
    } catch (const MachineFileError &e) {
        return e.what();
    }
    return "(loaded)";
}

inline std::string refusal(const std::string &text, const std::string &name = "m.pci")
{
    std::istringstream in(text);
    return refusal(in, name);
}

// The bytes of the file at path.
inline std::string file_text(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What FN prints: standard output's descriptor points at an unnamed
// temporary file for the call, so whatever reaches it, through stdio's
// buffer or not, is caught.
template <class Fn>
std::string printed(Fn fn)
{
    fflush(stdout);
    FILE *file = tmpfile();
    int saved = dup(STDOUT_FILENO);
    if (!file || saved < 0 || dup2(fileno(file), STDOUT_FILENO) < 0)
        throw std::runtime_error("cannot point standard output at a temporary file");
    fn();
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    rewind(file);
    std::string text;
    for (int c; (c = fgetc(file)) != EOF;)
        text += char(c);
    fclose(file);
    return text;
}

class SimPc {
public:
    explicit SimPc(const std::string &machine_text)
        : SimPc(::parse(machine_text)) {}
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
        std::vector<std::string> out = lines(std::string(buf_ + seen_, len_ - seen_));
        seen_ = len_;
        return out;
    }

    Machine machine;

private:
    HostBridge bridge_;
    char *buf_ = nullptr;
    size_t len_ = 0;
    size_t seen_ = 0;
    FILE *trace_ = nullptr;
};
