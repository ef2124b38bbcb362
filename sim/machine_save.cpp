#include "machine_save.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "lspci_device.h"
#include "replace_file.h"

namespace {

const size_t LSPCI_MAX_LINE = 253;  // the longest line lspci -F reads

void save_row(std::ostream &out, const char *prefix, const ConfigBytes &bytes, unsigned off)
{
    char buf[8];
    out << prefix;
    snprintf(buf, sizeof buf, "%02x:", off);
    out << buf;
    for (unsigned i = 0; i < ROW_BYTES; i++) {
        snprintf(buf, sizeof buf, " %02x", bytes[off + i]);
        out << buf;
    }
    out << '\n';
}

bool same_row(const ConfigBytes &a, const ConfigBytes &b, unsigned off)
{
    return std::equal(a.begin() + off, a.begin() + off + ROW_BYTES, b.begin() + off);
}

// A row that holds a window register with an address in it: with no
// size, the loader warns about that register unless a wmask row gives its
// mask, so the saved file gives it.
bool holds_set_window(const Device &dev, unsigned off)
{
    for (unsigned i = 0; i < WindowSizes().size(); i++) {
        unsigned reg = window_offset(dev.config, i);
        if (reg != 0 && reg / ROW_BYTES == off / ROW_BYTES && dev.read32(uint8_t(reg)) != 0)
            return true;
    }
    return false;
}

// The first room characters of text, less the blanks the cut leaves at
// its end: the loader drops a line's trailing blanks, and the file must
// load back to the text it was saved from.
std::string cut_text(const std::string &text, size_t room)
{
    std::string cut = text.substr(0, room);
    cut.erase(cut.find_last_not_of(" \t") + 1);
    return cut;
}

}  // namespace

// The rows of the write mask that differ from what the loader would assume
// with no sizes, and those of window registers that hold an address, are
// written out, so the file loads back to the same state, with no warning.
// A device's free text is cut where pciutils would no longer read the line.
void save_machine(std::ostream &out, const Machine &machine)
{
    out << "# zobrix-sim machine, saved after a run\n";
    out << "mechanisms" << (machine.mech1 ? " 1" : "") << (machine.mech2 ? " 2" : "") << "\n";
    for (const auto &[loc, dev] : machine.devices) {
        std::string head = location_text(loc) + " ";
        out << "\n" << head << cut_text(dev.text, LSPCI_MAX_LINE - head.size()) << "\n";
        for (unsigned off = 0; off < dev.config.size(); off += ROW_BYTES)
            save_row(out, "", dev.config, off);
        if (auto only = machine.only_mechanism.find(loc); only != machine.only_mechanism.end())
            out << "only-mechanism " << only->second << "\n";
        ConfigBytes assumed = default_wmask(dev.config, WindowSizes{});
        for (unsigned off = 0; off < dev.wmask.size(); off += ROW_BYTES)
            if (!same_row(dev.wmask, assumed, off) || holds_set_window(dev, off))
                save_row(out, "wmask ", dev.wmask, off);
        for (unsigned off = 0; off < dev.w1c.size(); off += ROW_BYTES)
            if (!same_row(dev.w1c, ConfigBytes{}, off))
                save_row(out, "w1c ", dev.w1c, off);
    }
}

void save_machine_file(const std::string &path, const Machine &machine)
{
    std::ostringstream text;
    save_machine(text, machine);
    replace_file(path, text.str());
}
