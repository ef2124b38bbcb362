// zobrix-sim: the tool on a simulated PC.  Its own options come first;
// the first argument that is not one of them (or everything after --)
// belongs to the tool, whose arguments may start with '-' (-1, -2).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../PCI/ZOBRIX.h"
#include "bundled_machines.h"
#include "default_machine.h"
#include "machine_file.h"
#include "sim_ports.h"

namespace {

const char USAGE[] =
    "usage: zobrix-sim [--machine FILE] [--trace] [--save FILE] [--] [n [r [d]]]\n"
    "       zobrix-sim --list-machines | --help | --version\n"
    "  --machine FILE  run on the machine in FILE (lspci -x/-xxx/-vvv -xxx text)\n"
    "                  instead of the built-in PC; a FILE that does not exist\n"
    "                  names a bundled machine (qemu-q35 or qemu-q35.pci);\n"
    "                  - reads it from standard input\n"
    "  --list-machines the bundled machines, each with its first comment line\n"
    "  --trace         log every port operation on stderr\n"
    "  --save FILE     write the machine, as the run left it, to FILE\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "See zobrix-sim(1), zobrix(1) and zobrix-machine(5).\n";

struct Options {
    std::optional<std::string> machine, save;
    bool trace = false;
    std::vector<char *> tool_args;  // the program's name first
};

// Returns the exit status when the options alone end the run.
std::optional<int> parse_options(int argc, char *argv[], Options &opt)
{
    opt.tool_args.push_back(argv[0]);
    int i = 1;
    for (; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a.rfind("--", 0) != 0)
            break;
        if (a == "--help") {
            fputs(USAGE, stdout);
            return 0;
        }
        if (a == "--version") {
            puts("zobrix-sim " ZOBRIX_VERSION);
            return 0;
        }
        if (a == "--list-machines") {
            if (list_machines(stdout))
                return 0;
            fputs("zobrix-sim: no folder of bundled machines beside the program\n", stderr);
            return 1;
        }
        if (a == "--trace") {
            opt.trace = true;
            continue;
        }
        if (a == "--save" && i + 1 < argc && std::string(argv[i + 1]) == "-") {
            fprintf(stderr, "zobrix-sim: --save -: the tool's own output is on standard output; "
                            "name a file\n%s", USAGE);
            return 2;
        }
        if ((a == "--machine" || a == "--save") && i + 1 < argc) {
            (a == "--machine" ? opt.machine : opt.save) = argv[++i];
            continue;
        }
        if (a == "--machine" || a == "--save")
            fprintf(stderr, "zobrix-sim: %s needs a file name\n%s", a.c_str(), USAGE);
        else
            fprintf(stderr, "zobrix-sim: unknown option %s\n%s", a.c_str(), USAGE);
        return 2;
    }
    for (; i < argc; i++)
        opt.tool_args.push_back(argv[i]);
    opt.tool_args.push_back(nullptr);
    return std::nullopt;
}

Machine load(const Options &opt)
{
    if (opt.machine && *opt.machine == "-")
        return load_machine(std::cin, "stdin", std::cerr);
    if (opt.machine)
        return load_machine_file(resolve_machine(*opt.machine), std::cerr);
    std::istringstream in(default_machine_text);
    return load_machine(in, "built-in machine", std::cerr);
}

}  // namespace

int main(int argc, char *argv[])
{
    Options opt;
    if (std::optional<int> status = parse_options(argc, argv, opt))
        return *status;
    Machine machine;
    try {
        machine = load(opt);
    } catch (const MachineFileError &e) {
        fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    HostBridge bridge(machine);
    sim_ports_attach(&bridge, opt.trace ? stderr : nullptr);
    int status = ZobrixMain(int(opt.tool_args.size()) - 1, opt.tool_args.data());
    fflush(stdout);
    if (opt.save) {
        try {
            save_machine_file(*opt.save, machine);
        } catch (const FileError &e) {
            fprintf(stderr, "zobrix-sim: cannot save the machine: %s\n", e.what());
            return 1;
        }
    }
    return status;
}
