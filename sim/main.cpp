// zobrix-sim: the tool on a simulated PC.  Its own options come first;
// the first argument that does not begin with -- (or everything after --)
// belongs to the tool, whose arguments may start with '-' (-1, -2); -h
// alone is taken for --help.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ZOBRIX.h"
#include "bundled_machines.h"
#include "default_machine.h"
#include "machine_file.h"
#include "machine_save.h"
#include "replace_file.h"
#include "sim_ports.h"
#include "text_fields.h"

namespace {

const char USAGE[] =
    "usage: zobrix-sim [--machine FILE] [--trace] [--save FILE] [--all] [--] [/A] [n [r [d]]]\n"
    "       zobrix-sim --list-machines | --help | -h | --version\n"
    "  --machine FILE  run on the machine in FILE (lspci -x/-xxx/-vvv -xxx text,\n"
    "                  or what zobrix printed: FFFE and the window listing)\n"
    "                  instead of the built-in PC; a FILE that does not exist\n"
    "                  names a bundled machine (qemu-q35 or qemu-q35.pci);\n"
    "                  - reads it from standard input\n"
    "  --list-machines the bundled machines, each with its first comment line\n"
    "  --trace         log every port operation on stderr\n"
    "  --save FILE     write the machine, as the run left it, to FILE\n"
    "  --all, /A       the whole machine: every function of every bus the\n"
    "                  bridges lead to (see zobrix(1)); a warning names the\n"
    "                  buses of the machine that no bridge leads to\n"
    "  --help, -h      this text\n"
    "  --version       the version\n"
    "--machine=FILE and --save=FILE are the same as --machine FILE and --save FILE.\n"
    "See zobrix-sim(1), zobrix(1) and zobrix-machine(5).\n";

// The tool's own status for refused arguments, which zobrix-sim's refusals
// share: bad options, a machine that cannot be loaded, a FILE that cannot
// be saved.
const int REFUSED = 2;
// The machine could not be saved after the run.
const int NOT_SAVED = 1;

// text as one line on stderr, whatever control characters an argument or
// a file name in it holds.
void print_line(const std::string &text)
{
    PrintEscaped(stderr, text.c_str());
    fputc('\n', stderr);
}

const char PROGRAM[] = "zobrix-sim";

// "zobrix-sim: " what, then text as one line.
void message(const char *what, const std::string &text)
{
    fprintf(stderr, "%s: %s", PROGRAM, what);
    print_line(text);
}

// text as PrintEscaped shows it.  The machine loader writes its warnings
// as whole lines, so the file name it puts in them is escaped beforehand.
std::string escaped(const std::string &text)
{
    char *buf = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buf, &size);
    if (out == nullptr)
        throw std::bad_alloc();  // its only failure
    PrintEscaped(out, text.c_str());
    fclose(out);
    std::string shown(buf, size);
    free(buf);
    return shown;
}

// text on stdout as the last of an answer: exit status 0, or 1 where stdout
// did not take all of it, with the message of a report (prog, the
// program's path, names it).
int answered(const char *prog, const char *text)
{
    fputs(text, stdout);
    return ReportWritten(prog) ? 0 : 1;
}

struct Options {
    std::optional<std::string> machine, save;
    bool trace = false;
    bool all = false;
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
        if (a == "-h")
            a = "--help";
        if (a.rfind("--", 0) != 0)
            break;
        if (a == "--help")
            return answered(argv[0], USAGE);
        if (a == "--version")
            return answered(argv[0], (std::string(PROGRAM) + " " ZOBRIX_VERSION "\n").c_str());
        if (a == "--list-machines") {
            if (list_machines(stdout))
                return answered(argv[0], "");
            message("", no_bundled_folder());
            return 1;
        }
        if (a == "--trace" || a == "--all") {
            (a == "--trace" ? opt.trace : opt.all) = true;
            continue;
        }
        // --machine FILE or --machine=FILE, and the same for --save.
        size_t equals = a.find('=');
        std::string name = a.substr(0, equals);
        if (name != "--machine" && name != "--save") {
            message("unknown option ", a);
            fputs(USAGE, stderr);
            return REFUSED;
        }
        std::optional<std::string> file;
        if (equals != std::string::npos)
            file = a.substr(equals + 1);
        else if (i + 1 < argc)
            file = argv[++i];
        if (!file || file->empty()) {
            message("", name + " needs a file name");
            fputs(USAGE, stderr);
            return REFUSED;
        }
        if (name == "--save" && *file == "-") {
            message("", "--save -: the tool's own output is on standard output; name a file");
            fputs(USAGE, stderr);
            return REFUSED;
        }
        (name == "--machine" ? opt.machine : opt.save) = *file;
    }
    if (opt.all)
        opt.tool_args.push_back(const_cast<char *>(WHOLE_SWITCH));
    for (; i < argc; i++)
        opt.tool_args.push_back(argv[i]);
    opt.tool_args.push_back(nullptr);
    return std::nullopt;
}

// Standard input read through its descriptor: std::cin, in step with
// stdio, takes a read error for the end of the input, and a machine cut
// short would load as if whole.  A failed read leaves the stream bad and
// errno telling why, as a file stream does.
class StdinBuf : public std::streambuf {
    char buf_[1 << 16];

    int_type underflow() override
    {
        ssize_t n;
        do
            n = read(STDIN_FILENO, buf_, sizeof buf_);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            int error = errno;
            std::ios_base::failure failure("read error");
            errno = error;
            throw failure;
        }
        if (n == 0)
            return traits_type::eof();
        setg(buf_, buf_, buf_ + n);
        return traits_type::to_int_type(buf_[0]);
    }
};

// The machine's name in its warnings.
std::string machine_name(const Options &opt)
{
    if (!opt.machine)
        return "built-in machine";
    return *opt.machine == "-" ? "stdin" : escaped(resolve_machine(*opt.machine));
}

Machine load(const Options &opt)
{
    if (opt.machine && *opt.machine == "-") {
        StdinBuf buf;
        std::istream in(&buf);
        return load_machine(in, machine_name(opt), std::cerr);
    }
    if (opt.machine)
        return load_machine_file(resolve_machine(*opt.machine), machine_name(opt), std::cerr);
    std::istringstream in(default_machine_text);
    return load_machine(in, machine_name(opt), std::cerr);
}

// After a whole-machine run: the buses of the machine that no configuration
// access named, because no bridge the scan followed leads there.  A
// capture holds such buses when lspci saw them through a bridge the tool
// does not follow, or one the kernel numbered otherwise.
void warn_unreached(const Machine &machine, const HostBridge &bridge, const std::string &name)
{
    std::map<unsigned, unsigned> functions;  // by bus
    for (const auto &[loc, dev] : machine.devices)
        if (loc.domain == 0 && !bridge.reached(loc.bus))
            functions[loc.bus]++;
    if (functions.empty())
        return;
    std::string buses;
    unsigned total = 0;
    for (const auto &[bus, count] : functions) {
        buses += (buses.empty() ? "" : ", ") + hex_text(bus, 2) + " (" + counted(count, "function", "functions") + ")";
        total += count;
    }
    std::cerr << name << ": no bridge that the scan followed leads to " << by_count(functions.size(), "bus ", "buses ")
              << buses << ": /A does not list " << by_count(total, "it", "them") << "\n";
    std::cerr.flush();
}

// Messages, the loader's warnings and the trace reach stderr a whole line
// at a time, so that two runs sharing a terminal or a log do not tear each
// other's lines: stderr is line-buffered, and std::cerr writes into it
// without a flush after every piece.
char stderr_line[1 << 16];

}  // namespace

int main(int argc, char *argv[])
{
    setvbuf(stderr, stderr_line, _IOLBF, sizeof stderr_line);
    std::cerr.unsetf(std::ios::unitbuf);
    // A reader that went away (zobrix-sim FFFE | head) ends the run quietly,
    // even where the caller ignored SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    Options opt;
    if (std::optional<int> status = parse_options(argc, argv, opt))
        return *status;
    Machine machine;
    try {
        // A save that cannot happen is refused before the run, not after it.
        if (opt.save)
            check_replaceable(*opt.save);
        machine = load(opt);
    } catch (const MachineFileError &e) {
        print_line(e.what());
        return REFUSED;
    } catch (const FileError &e) {
        message("cannot save the machine: ", e.what());
        return REFUSED;
    }
    HostBridge bridge(machine);
    sim_ports_attach(&bridge, opt.trace ? stderr : nullptr);
    int argc_tool = int(opt.tool_args.size()) - 1;
    int status = ZobrixMain(argc_tool, opt.tool_args.data());
    if (status != REFUSED && argc_tool >= 2 && IsWholeSwitch(opt.tool_args[1]))
        warn_unreached(machine, bridge, machine_name(opt));
    // A refused run touched no port: there is nothing to keep, and a typo
    // must not rewrite the file the machine came from.
    if (opt.save && status != REFUSED) {
        try {
            save_machine_file(*opt.save, machine);
        } catch (const FileError &e) {
            message("cannot save the machine: ", e.what());
            return NOT_SAVED;
        }
    }
    return status;
}
