// What the machine-file loader owes any text: it loads, or it is refused
// at NAME:LINE with one of its lines, or as a whole ("NAME: what") where it
// holds no device and no mechanisms line; a machine that loads, saved and
// loaded again, is the same machine, warns of nothing the text itself did
// not (a device outside domain 0000 or of an unknown header type is
// named again, as is a device in mechanism #2's ports; a window whose size
// the text gave is not), and saves to
// the same text. The unit
// tests ask it of damaged machine files, the fuzz target of any bytes.
#pragma once
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "machine_file.h"
#include "machine_save.h"

namespace machine_file_check {

const std::string NAME = "check.pci";

inline Machine load(const std::string &text, std::ostringstream &warnings)
{
    std::istringstream in(text);
    return load_machine(in, NAME, warnings);
}

inline std::string saved(const Machine &machine)
{
    std::ostringstream out;
    save_machine(out, machine);
    return out.str();
}

// "NAME:LINE: what", LINE between 1 and lines, what not empty.
inline bool names_a_line(const std::string &error, size_t lines)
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

inline bool same(const Machine &a, const Machine &b)
{
    if (a.mech1 != b.mech1 || a.mech2 != b.mech2 || a.devices.size() != b.devices.size() ||
        a.only_mechanism != b.only_mechanism)
        return false;
    for (const auto &[loc, dev] : a.devices) {
        auto it = b.devices.find(loc);
        if (it == b.devices.end() || it->second.config != dev.config || it->second.wmask != dev.wmask)
            return false;
    }
    return true;
}

// Each warning line without its "NAME:LINE: " or "NAME: ". A warning
// said once for a kind of device ("... any other device ...") names the
// first such device the text holds, which saving may reorder: its device
// is left out too.
inline std::set<std::string> said(const std::string &warnings)
{
    std::set<std::string> out;
    std::istringstream in(warnings);
    for (std::string line; std::getline(in, line);) {
        size_t at = line.find(": ", NAME.size());
        std::string what = at == std::string::npos ? line : line.substr(at + 2);
        if (what.find("any other device") != std::string::npos)
            what = what.substr(what.find(' ', what.find(' ') + 1));
        out.insert(what);
    }
    return out;
}

struct Verdict {
    bool loaded;
    std::string fault;  // empty when the loader kept its word
};

inline Verdict check(const std::string &text)
{
    Machine machine;
    std::ostringstream input_warnings;  // the input's own: it may lack sizes
    try {
        machine = load(text, input_warnings);
    } catch (const MachineFileError &e) {
        size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;
        bool whole = std::string(e.what()).compare(0, NAME.size() + 2, NAME + ": ") == 0;
        if (!names_a_line(e.what(), lines) && !whole)
            return {false, std::string("a refusal that names no line of the input\n") + e.what()};
        return {false, ""};
    }
    std::string once = saved(machine);
    Machine back;
    std::ostringstream warnings;
    try {
        back = load(once, warnings);
    } catch (const MachineFileError &e) {
        return {true, std::string("a saved machine does not load\n") + e.what() + "\n" + once};
    }
    if (!same(machine, back))
        return {true, "a saved machine loads as another machine\n" + once};
    std::set<std::string> before = said(input_warnings.str()), after = said(warnings.str());
    // A device in mechanism #2's ports on a bridge without it is the
    // machine's own, named by the loader of machine files however the
    // machine was first given (a report names it in words of its own).
    std::erase_if(after, [](const std::string &w) { return w.find(" lies in mechanism #2's ports ") != w.npos; });
    if (!std::includes(before.begin(), before.end(), after.begin(), after.end()))
        return {true, "a saved machine loads with warnings\n" + warnings.str() + "\n" + once};
    if (saved(back) != once)
        return {true, "a saved machine saves to another text\n" + once + "\n--- then ---\n" + saved(back)};
    return {true, ""};
}

}  // namespace machine_file_check
