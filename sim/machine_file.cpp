#include "machine_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "report_file.h"

namespace {

const size_t MAX_LINE = 4096;
const size_t LSPCI_MAX_LINE = 253;  // the longest line lspci -F reads
const unsigned ROW_BYTES = 16;  // bytes in one hex row
const unsigned ROWS = 256 / ROW_BYTES;  // rows in the configuration space
const unsigned EXTENDED_END = 0x1000;  // PCI Express extended space, ignored

bool is_hex(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isxdigit((unsigned char)c))
            return false;
    return true;
}

unsigned hex_value(std::string_view s)
{
    return unsigned(strtoul(std::string(s).c_str(), nullptr, 16));
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::vector<std::string_view> split_words(std::string_view s)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_blank(s[i]))
            i++;
        size_t start = i;
        while (i < s.size() && !is_blank(s[i]))
            i++;
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

// "BB:DD.F" or "DDDD:BB:DD.F", by shape alone.
bool is_location(std::string_view w)
{
    if (w.size() == 12 && w[4] == ':' && is_hex(w.substr(0, 4)))
        w.remove_prefix(5);
    return w.size() == 7 && w[2] == ':' && w[5] == '.' && is_hex(w.substr(0, 2)) &&
           is_hex(w.substr(3, 2)) && w[6] >= '0' && w[6] <= '7';
}

// "OO:" with two or three hex digits: 3 for the rows of lspci -xxxx.
bool is_row_head(std::string_view w)
{
    return (w.size() == 3 || w.size() == 4) && w.back() == ':' && is_hex(w.substr(0, w.size() - 1));
}

std::string location_text(Location loc)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%02x:%02x.%x", loc.bus, loc.dev, loc.fn);
    return buf;
}

struct PendingDevice {
    Location loc;
    Device dev;
    WindowSizes sizes{};
    ConfigBytes wmask_rows{};
    std::bitset<ROWS> overridden;  // rows given by wmask lines
};

class Loader {
public:
    Loader(const std::string &name, std::ostream &warnings) : name_(name), warnings_(warnings) {}

    bool read_line(std::istream &in, std::string &text);
    void line(std::string_view text);
    Machine finish();

private:
    [[noreturn]] void fail(const std::string &what) const;
    void check_text(std::string_view text) const;
    void mechanisms_line(const std::vector<std::string_view> &words);
    void only_mechanism_line(const std::vector<std::string_view> &words);
    void device_line(std::string_view head, std::string_view text);
    void row(std::vector<std::string_view> words, ConfigBytes &bytes, bool is_wmask);
    void info_line(std::string_view text);
    uint64_t size_in(std::string_view text) const;
    void end_device();
    void warn_unsized(const PendingDevice &p);

    std::string name_;
    std::ostream &warnings_;
    unsigned lineno_ = 0;
    bool mechanisms_seen_ = false;
    Machine machine_;
    std::optional<PendingDevice> cur_;
};

void Loader::fail(const std::string &what) const
{
    throw MachineFileError(name_ + ":" + std::to_string(lineno_) + ": " + what);
}

void Loader::check_text(std::string_view text) const
{
    for (char c : text) {
        if ((unsigned char)c < 0x20 && c != '\t') {
            char buf[64];
            snprintf(buf, sizeof buf, "control character 0x%02x: not a text line", (unsigned char)c);
            fail(buf);
        }
    }
}

// The next line, without its end, into text. No more than MAX_LINE
// characters and a CR are ever held: a longer line is refused as soon as
// its next character arrives, whatever follows it, or if nothing ever does.
bool Loader::read_line(std::istream &in, std::string &text)
{
    text.resize(MAX_LINE + 2);  // the line, a CR and getline's terminating NUL
    in.getline(text.data(), std::streamsize(text.size()));
    size_t got = size_t(in.gcount());  // the line end included
    if (in.bad() || (got == 0 && in.fail()))
        return false;
    lineno_++;
    bool full = in.fail() && !in.eof();  // the buffer filled before the line ended
    text.resize(got - (full || in.eof() ? 0 : 1));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    if (full || text.size() > MAX_LINE)
        fail("line longer than " + std::to_string(MAX_LINE) + " characters");
    return true;
}

void Loader::line(std::string_view text)
{
    check_text(text);
    std::vector<std::string_view> words = split_words(text);
    if (words.empty()) {
        end_device();
        return;
    }
    if (text[0] == '#')
        return;
    if (is_blank(text[0])) {
        info_line(text);
        return;
    }
    std::string_view head = words[0];
    if (head == "mechanisms")
        mechanisms_line(words);
    else if (head == "only-mechanism")
        only_mechanism_line(words);
    else if (is_location(head))
        device_line(head, text.substr(head.size()));
    else if (head == "wmask" || is_row_head(head)) {
        bool is_wmask = head == "wmask";
        if (!cur_)
            fail(std::string(is_wmask ? "wmask" : "hex") + " row before any device line");
        row(words, is_wmask ? cur_->wmask_rows : cur_->dev.config, is_wmask);
    } else {
        fail("not a device line, hex row, wmask row, mechanisms line or comment");
    }
}

void Loader::mechanisms_line(const std::vector<std::string_view> &words)
{
    if (mechanisms_seen_)
        fail("a second mechanisms line");
    if (words.size() < 2)
        fail("mechanisms line names no mechanism");
    mechanisms_seen_ = true;
    machine_.mech1 = machine_.mech2 = false;
    for (size_t i = 1; i < words.size(); i++) {
        if (words[i] == "1")
            machine_.mech1 = true;
        else if (words[i] == "2")
            machine_.mech2 = true;
        else
            fail("mechanisms line names '" + std::string(words[i]) + "': only 1 and 2 exist");
    }
}

// The current device answers under that mechanism alone.
void Loader::only_mechanism_line(const std::vector<std::string_view> &words)
{
    if (!cur_)
        fail("only-mechanism line before any device line");
    if (words.size() != 2 || (words[1] != "1" && words[1] != "2"))
        fail("only-mechanism takes one mechanism, 1 or 2");
    if (machine_.only_mechanism.count(cur_->loc))
        fail("a second only-mechanism line for device " + location_text(cur_->loc));
    if (words[1] == "2" && cur_->loc.dev >= 16)
        fail("device " + location_text(cur_->loc) + " lies beyond the 16 devices of mechanism #2");
    machine_.only_mechanism[cur_->loc] = words[1] == "1" ? 1 : 2;
}

void Loader::device_line(std::string_view head, std::string_view text)
{
    end_device();
    if (head.size() == 12) {
        if (hex_value(head.substr(0, 4)) != 0)
            fail("domain " + std::string(head.substr(0, 4)) +
                 ": only domain 0000 is reachable through the ports");
        head.remove_prefix(5);
    }
    Location loc{uint8_t(hex_value(head.substr(0, 2))), uint8_t(hex_value(head.substr(3, 2))),
                 uint8_t(head[6] - '0')};
    if (hex_value(head.substr(3, 2)) > 0x1F)
        fail("device number " + std::string(head.substr(3, 2)) + " is above 1f");
    if (machine_.devices.count(loc))
        fail("device " + location_text(loc) + " given twice");
    cur_.emplace();
    cur_->loc = loc;
    size_t start = text.find_first_not_of(" \t");
    cur_->dev.text = start == std::string_view::npos ? "" : std::string(text.substr(start));
}

void Loader::row(std::vector<std::string_view> words, ConfigBytes &bytes, bool is_wmask)
{
    if (is_wmask)
        words.erase(words.begin());
    if (words.empty() || !is_row_head(words[0]))
        fail("wmask must be followed by a row offset such as 10:");
    unsigned off = hex_value(words[0].substr(0, words[0].size() - 1));
    size_t count = words.size() - 1;
    if (off % ROW_BYTES)
        fail("row offset " + std::string(words[0]) + " is not a multiple of 16");
    if (count == 0)
        fail("row without bytes");
    if (count > ROW_BYTES)
        fail("more than 16 bytes in a row");
    for (size_t i = 1; i < words.size(); i++)
        if (words[i].size() != 2 || !is_hex(words[i]))
            fail("byte '" + std::string(words[i]) + "' is not two hexadecimal digits");
    if (off >= bytes.size() && !is_wmask && off < EXTENDED_END)
        return;
    if (off >= bytes.size())
        fail("row offset " + std::string(words[0]) + " is beyond the configuration space");
    for (size_t i = 0; i < count; i++)
        bytes[off + i] = uint8_t(hex_value(words[i + 1]));
    if (is_wmask)
        cur_->overridden.set(off / ROW_BYTES);
}

// "\tRegion 2: I/O ports at c000 [size=32]", "\tExpansion ROM at ... [size=128K]".
void Loader::info_line(std::string_view text)
{
    if (!cur_)
        fail("indented line outside a device");
    text.remove_prefix(text.find_first_not_of(" \t"));
    if (text.substr(0, 7) == "Region " && text.size() >= 9 && text[8] == ':') {
        if (text[7] < '0' || text[7] > '5')
            fail("Region " + std::string(1, text[7]) + " is not a base address register");
        cur_->sizes[unsigned(text[7] - '0')] = size_in(text);
    } else if (text.substr(0, 16) == "Expansion ROM at") {
        cur_->sizes[ROM_WINDOW] = size_in(text);
    }
}

// The S of "[size=S]": decimal, with an optional K, M or G; 0 without one.
uint64_t Loader::size_in(std::string_view text) const
{
    size_t at = text.find("[size=");
    if (at == std::string_view::npos)
        return 0;
    std::string_view s = text.substr(at + 6);
    s = s.substr(0, s.find(']'));
    std::string what = "size '" + std::string(s) + "'";
    unsigned shift = 0;
    if (!s.empty() && (s.back() == 'K' || s.back() == 'M' || s.back() == 'G')) {
        shift = s.back() == 'K' ? 10 : s.back() == 'M' ? 20 : 30;
        s.remove_suffix(1);
    }
    if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string_view::npos)
        fail(what + " is not a decimal number with an optional K, M or G");
    uint64_t count = std::stoull(std::string(s));
    if (count > UINT64_MAX >> shift)
        fail(what + " is larger than a 64-bit window");
    uint64_t size = count << shift;
    if (size == 0 || (size & (size - 1)))
        fail(what + " is not a power of two");
    return size;
}

void Loader::end_device()
{
    if (!cur_)
        return;
    PendingDevice &p = *cur_;
    p.dev.wmask = default_wmask(p.dev.config, p.sizes);
    for (unsigned r = 0; r < ROWS; r++)
        if (p.overridden[r])
            std::copy_n(p.wmask_rows.begin() + r * ROW_BYTES, ROW_BYTES,
                        p.dev.wmask.begin() + r * ROW_BYTES);
    warn_unsized(p);
    machine_.devices[p.loc] = p.dev;
    cur_.reset();
}

// A window with an address but no size cannot be sized, so it is modelled
// as a register that ignores writes.
void Loader::warn_unsized(const PendingDevice &p)
{
    for (unsigned i = 0; i < p.sizes.size(); i++) {
        unsigned off = window_offset(p.dev.config, i);
        if (off == 0)
            continue;
        uint32_t val = p.dev.read32(uint8_t(off));
        bool is64 = i != ROM_WINDOW && (val & 7) == 4;
        if (val != 0 && p.sizes[i] == 0 && !p.overridden[off / ROW_BYTES]) {
            char buf[160];
            snprintf(buf, sizeof buf, "%s: device %s: %s at 0x%02x holds %08x but no size is "
                     "given; it ignores writes\n", name_.c_str(), location_text(p.loc).c_str(),
                     i == ROM_WINDOW ? "expansion ROM register" : "base address register", off,
                     val);
            warnings_ << buf;
        }
        if (is64)
            i++;  // its upper half goes with it
    }
}

Machine Loader::finish()
{
    end_device();
    return machine_;
}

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

// A window register of the row that holds an address.
bool row_holds_window(const Device &dev, unsigned row)
{
    for (unsigned i = 0; i < WindowSizes().size(); i++) {
        unsigned off = window_offset(dev.config, i);
        if (off != 0 && off / ROW_BYTES == row / ROW_BYTES && dev.read32(uint8_t(off)) != 0)
            return true;
    }
    return false;
}

std::string system_error(const std::string &path)
{
    return path + ": " + strerror(errno);
}

}  // namespace

// A file whose first line other than blanks and comments is one the tool
// prints is the tool's own report.
Machine load_machine(std::istream &in, const std::string &name, std::ostream &warnings)
{
    Loader loader(name, warnings);
    std::optional<ReportLoader> report;
    bool started = false;
    unsigned lineno = 0;
    std::string text;
    while (loader.read_line(in, text)) {
        lineno++;
        if (!started && is_report_line(text))
            report.emplace(name, warnings);
        started = started || (!text.empty() && text[0] != '#' && !split_words(text).empty());
        if (report)
            report->line(text, lineno);
        else
            loader.line(text);
    }
    if (in.bad())
        throw MachineFileError(name + ": read error");
    return report ? report->finish() : loader.finish();
}

Machine load_machine_file(const std::string &path, std::ostream &warnings)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw MachineFileError(system_error(path));
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw MachineFileError(system_error(path));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw MachineFileError(system_error(path));
    return load_machine(in, path, warnings);
}

// The rows of the write mask that differ from what the loader would assume
// with no sizes are written out, so the file loads back to the same state;
// so is each row with a window that holds an address, lest a window that
// takes no writes load back as one whose size is unknown.
// A device's free text is cut where pciutils would no longer read the line.
void save_machine(std::ostream &out, const Machine &machine)
{
    out << "# zobrix-sim machine, saved after a run\n";
    out << "mechanisms" << (machine.mech1 ? " 1" : "") << (machine.mech2 ? " 2" : "") << "\n";
    for (const auto &[loc, dev] : machine.devices) {
        std::string head = location_text(loc) + " ";
        out << "\n" << head << dev.text.substr(0, LSPCI_MAX_LINE - head.size()) << "\n";
        for (unsigned off = 0; off < dev.config.size(); off += ROW_BYTES)
            save_row(out, "", dev.config, off);
        if (auto only = machine.only_mechanism.find(loc); only != machine.only_mechanism.end())
            out << "only-mechanism " << only->second << "\n";
        ConfigBytes assumed = default_wmask(dev.config, WindowSizes{});
        for (unsigned off = 0; off < dev.wmask.size(); off += ROW_BYTES)
            if (!same_row(dev.wmask, assumed, off) || row_holds_window(dev, off))
                save_row(out, "wmask ", dev.wmask, off);
    }
}

void save_machine_file(const std::string &path, const Machine &machine)
{
    std::ostringstream text;
    save_machine(text, machine);
    replace_file(path, text.str());
}
