// The machine-file loader on any bytes: they load, or they are refused at
// NAME:LINE with one of their lines. A machine that loads, saved and
// loaded again, is the same machine, loads with no warning, and saves to
// the same text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "machine_file.h"

namespace {

const std::string NAME = "fuzz.pci";

Machine load(const std::string &text, std::ostringstream &warnings)
{
    std::istringstream in(text);
    return load_machine(in, NAME, warnings);
}

std::string saved(const Machine &machine)
{
    std::ostringstream out;
    save_machine(out, machine);
    return out.str();
}

// "NAME:LINE: what", LINE between 1 and lines, what not empty.
bool names_a_line(const std::string &error, size_t lines)
{
    if (error.compare(0, NAME.size() + 1, NAME + ":") != 0)
        return false;
    size_t start = NAME.size() + 1;
    size_t end = error.find(": ", start);
    if (end == std::string::npos || end == start || end - start > 9 || error[start] == '0' ||
        error.find_first_not_of("0123456789", start) != end || end + 2 == error.size())
        return false;
    return std::stoul(error.substr(start, end - start)) <= lines;
}

bool same(const Machine &a, const Machine &b)
{
    if (a.mech1 != b.mech1 || a.mech2 != b.mech2 || a.devices.size() != b.devices.size())
        return false;
    for (const auto &[loc, dev] : a.devices) {
        auto it = b.devices.find(loc);
        if (it == b.devices.end() || it->second.config != dev.config || it->second.wmask != dev.wmask)
            return false;
    }
    return true;
}

[[noreturn]] void finding(const char *what, const std::string &detail)
{
    fprintf(stderr, "FINDING: %s\n%s\n", what, detail.c_str());
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    Machine machine;
    std::ostringstream input_warnings;  // the input's own: it may lack sizes
    try {
        machine = load(text, input_warnings);
    } catch (const MachineFileError &e) {
        size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
        if (!names_a_line(e.what(), lines))
            finding("a refusal that names no line of the input", e.what());
        return 0;
    }
    std::string once = saved(machine);
    Machine back;
    std::ostringstream warnings;
    try {
        back = load(once, warnings);
    } catch (const MachineFileError &e) {
        finding("a saved machine does not load", std::string(e.what()) + "\n" + once);
    }
    if (!same(machine, back))
        finding("a saved machine loads as another machine", once);
    if (!warnings.str().empty())
        finding("a saved machine loads with warnings", warnings.str() + "\n" + once);
    if (saved(back) != once)
        finding("a saved machine saves to another text", once + "\n--- then ---\n" + saved(back));
    return 0;
}
