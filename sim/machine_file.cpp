#include "machine_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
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

#include "../PCI/config_ports.h"
#include "replace_file.h"
#include "report_file.h"

namespace {

const size_t MAX_LINE = 4096;
const size_t LSPCI_MAX_LINE = 253;  // the longest line lspci -F reads
const unsigned ROW_BYTES = 16;  // bytes in one hex row
const unsigned ROWS = 256 / ROW_BYTES;  // rows in the configuration space
const unsigned EXTENDED_END = 0x1000;  // PCI Express extended space, ignored
// What the UEFI shell's > writes first: the byte-order mark of UCS-2,
// little-endian (>a writes ASCII).
const unsigned char UCS2_MARK[] = {0xFF, 0xFE};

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

// "BB:DD.F", or that after a domain of four to eight hex digits
// ("0000:", or "10000:" for the devices behind Intel VMD), by shape alone.
bool is_location(std::string_view w)
{
    size_t colon = w.find(':');
    if (colon >= 4 && colon <= 8 && is_hex(w.substr(0, colon)))
        w.remove_prefix(colon + 1);
    return w.size() == 7 && w[2] == ':' && w[5] == '.' && is_hex(w.substr(0, 2)) &&
           is_hex(w.substr(3, 2)) && w[6] >= '0' && w[6] <= '7';
}

// "OO:" with two or three hex digits: 3 for the rows of lspci -xxxx.
bool is_row_head(std::string_view w)
{
    return (w.size() == 3 || w.size() == 4) && w.back() == ':' && is_hex(w.substr(0, w.size() - 1));
}

std::string hex_text(uint64_t val, int digits)
{
    char buf[24];
    snprintf(buf, sizeof buf, "%0*llx", digits, (unsigned long long)val);
    return buf;
}

std::string location_text(Location loc)
{
    std::string domain = loc.domain ? hex_text(loc.domain, 4) + ":" : "";
    return domain + hex_text(loc.bus, 2) + ":" + hex_text(loc.dev, 2) + "." + hex_text(loc.fn, 1);
}

std::string window_text(unsigned i, unsigned off)
{
    return (i == ROM_WINDOW ? "expansion ROM register at 0x" : "base address register at 0x") +
           hex_text(off, 2);
}

// A window line of lspci -v, which has no "Region N:": lspci prints them
// in register order, and the address is what the register holds.
struct UnnamedWindow {
    unsigned line;
    bool is_io;
    std::optional<uint64_t> addr;  // none for "<unassigned>" and the like
    uint64_t size;
};

struct PendingDevice {
    Location loc;
    unsigned line = 0;  // of the device line
    Device dev;
    WindowSizes sizes{};
    std::array<unsigned, ROM_WINDOW + 1> size_lines{};  // where each size was given
    std::vector<UnnamedWindow> unnamed;
    std::string indent;  // of the device's own lines; deeper ones are a capability's
    ConfigBytes wmask_rows{};
    std::bitset<ROWS> overridden;  // rows given by wmask lines
    std::optional<unsigned> last_row;  // offset of the last hex row so far
    unsigned stray_line = 0;  // a skipped line after the last hex row
    std::bitset<ROM_WINDOW + 1> unsized_said;  // windows already warned of
};

// The address that base address register i holds (both halves of a
// 64-bit one); true for an I/O register.
bool bar_address(const Device &dev, unsigned i, uint64_t *addr, bool *is64)
{
    unsigned off = window_offset(dev.config, i);
    uint32_t val = dev.read32(uint8_t(off));
    if (val & 1) {
        *addr = val & ~3u;
        *is64 = false;
        return true;
    }
    *is64 = (val & 6) == 4 && i + 1 < ROM_WINDOW && window_offset(dev.config, i + 1);
    *addr = (val & ~0xFu) | (*is64 ? uint64_t(dev.read32(uint8_t(off + 4))) << 32 : 0);
    return false;
}

class Loader {
public:
    Loader(const std::string &name, std::ostream &warnings) : name_(name), warnings_(warnings) {}

    bool read_line(std::istream &in, std::string &text);
    unsigned line_number() const { return lineno_; }
    void line(std::string_view text);
    Machine finish();

private:
    [[noreturn]] void fail(const std::string &what) const { fail_at(lineno_, what); }
    [[noreturn]] void fail_at(unsigned line, const std::string &what) const;
    void warn(unsigned line, const std::string &what);
    void check_text(std::string_view text) const;
    void mechanisms_line(const std::vector<std::string_view> &words);
    void only_mechanism_line(const std::vector<std::string_view> &words);
    void device_line(std::string_view head, std::string_view text);
    void row(std::vector<std::string_view> words, ConfigBytes &bytes, bool is_wmask);
    void stray_line();
    void check_rows_up_to(unsigned end) const;
    void info_line(std::string_view text);
    void set_size(unsigned i, uint64_t size);
    uint64_t size_in(std::string_view text) const;
    void end_device();
    void place_unnamed(PendingDevice &p);
    void check_sizes(PendingDevice &p);
    void warn_unsized(const PendingDevice &p);
    void flush_rowless();
    void warn_once(bool &said, const PendingDevice &p, const std::string &what);

    std::string name_;
    std::ostream &warnings_;
    unsigned lineno_ = 0;
    bool mechanisms_seen_ = false;
    Machine machine_;
    std::optional<PendingDevice> cur_;
    // Devices without hex rows, held until a device with rows shows that
    // the capture has them at all.
    std::vector<std::pair<unsigned, std::string>> rowless_;
    bool domain_said_ = false, layout_said_ = false;
};

void Loader::fail_at(unsigned line, const std::string &what) const
{
    throw MachineFileError(name_ + ":" + std::to_string(line) + ": " + what);
}

void Loader::warn(unsigned line, const std::string &what)
{
    warnings_ << name_ << ":" << line << ": " << what << "\n";
}

void Loader::check_text(std::string_view text) const
{
    for (char c : text)
        if ((unsigned char)c < 0x20 && c != '\t')
            fail("control character 0x" + hex_text((unsigned char)c, 2) + ": not a text line");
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
        stray_line();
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
    if (words[1] == "2" && cur_->loc.dev >= MECH2_DEVICES)
        fail("device " + location_text(cur_->loc) + " lies beyond the 16 devices of mechanism #2");
    machine_.only_mechanism[cur_->loc] = words[1] == "1" ? 1 : 2;
}

void Loader::device_line(std::string_view head, std::string_view text)
{
    end_device();
    Location loc;
    size_t colon = head.find(':');
    if (colon != 2) {
        loc.domain = uint32_t(strtoul(std::string(head.substr(0, colon)).c_str(), nullptr, 16));
        head.remove_prefix(colon + 1);
    }
    loc.bus = uint8_t(hex_value(head.substr(0, 2)));
    loc.dev = uint8_t(hex_value(head.substr(3, 2)));
    loc.fn = uint8_t(head[6] - '0');
    if (loc.dev >= MECH1_DEVICES)
        fail("device number " + std::string(head.substr(3, 2)) + " is above 1f");
    if (machine_.devices.count(loc))
        fail("device " + location_text(loc) + " given twice");
    cur_.emplace();
    cur_->loc = loc;
    cur_->line = lineno_;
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
    if (!is_wmask) {
        if (cur_->stray_line)
            check_rows_up_to(off);
        cur_->last_row = off;
        cur_->stray_line = 0;
    }
    if (off >= bytes.size() && !is_wmask && off < EXTENDED_END)
        return;
    if (off >= bytes.size())
        fail("row offset " + std::string(words[0]) + " is beyond the configuration space");
    for (size_t i = 0; i < count; i++)
        bytes[off + i] = uint8_t(hex_value(words[i + 1]));
    if (is_wmask)
        cur_->overridden.set(off / ROW_BYTES);
}

// A prompt, a Markdown fence or lspci's own error output in a pasted
// capture: lspci -F passes over such lines, and so do we, aloud.  Where one
// took the place of a row, the bytes are lost; that is found when the next
// row comes, or the device ends, too early.
void Loader::stray_line()
{
    warn(lineno_, "not a line lspci writes; skipped");
    if (cur_ && cur_->last_row && !cur_->stray_line)
        cur_->stray_line = lineno_;
}

// Refuses the capture when a row below 0x100 before end is missing since a
// stray line: the stray line stands where that row was.
void Loader::check_rows_up_to(unsigned end) const
{
    unsigned next = *cur_->last_row + ROW_BYTES;
    if (next < end && next < ROWS * ROW_BYTES)
        fail_at(cur_->stray_line, "this line stands where row " + hex_text(next, 2) +
                                      ": belongs; the capture is damaged there");
}

// "\tRegion 2: I/O ports at c000 [size=32]", "\tExpansion ROM at ... [size=128K]",
// and in lspci -v, which names no register, "\tI/O ports at c000 [size=32]".
void Loader::info_line(std::string_view text)
{
    if (!cur_)
        fail("indented line outside a device");
    size_t start = text.find_first_not_of(" \t");
    std::string_view indent = text.substr(0, start);
    text.remove_prefix(start);
    if (cur_->indent.empty())
        cur_->indent = std::string(indent);
    else if (indent.size() > cur_->indent.size())
        return;  // inside a capability, such as the BARs of SR-IOV's virtual functions
    uint64_t size = text.find("[virtual]") == std::string_view::npos ? size_in(text) : 0;
    if (text.substr(0, 10) == "[virtual] ")
        text.remove_prefix(10);  // how older lspci marked a ROM the kernel copied
    if (text.substr(0, 7) == "Region " && text.size() >= 9 && text[8] == ':') {
        if (text[7] < '0' || text[7] > '5')
            fail("Region " + std::string(1, text[7]) + " is not a base address register");
        set_size(unsigned(text[7] - '0'), size);
    } else if (text.substr(0, 16) == "Expansion ROM at") {
        set_size(ROM_WINDOW, size);
    } else if (text.substr(0, 10) == "Memory at " || text.substr(0, 13) == "I/O ports at ") {
        bool is_io = text[0] == 'I';
        std::vector<std::string_view> rest = split_words(text.substr(is_io ? 13 : 10));
        cur_->unnamed.push_back({lineno_, is_io, std::nullopt, size});
        if (!rest.empty() && is_hex(rest[0]) && rest[0].size() <= 16)
            cur_->unnamed.back().addr = std::stoull(std::string(rest[0]), nullptr, 16);
    }
}

void Loader::set_size(unsigned i, uint64_t size)
{
    cur_->sizes[i] = size;
    cur_->size_lines[i] = lineno_;
}

// The S of "[size=S]", 0 without one.  lspci writes a decimal number with
// an optional K, M, G or T (P and E are taken too); pciutils before 3.x wrote a size of 2G and
// more as eight or more bare hex digits.  Any number is taken here; only
// end_device decides whether a register can have that size.
uint64_t Loader::size_in(std::string_view text) const
{
    size_t at = text.find("[size=");
    if (at == std::string_view::npos)
        return 0;
    std::string_view s = text.substr(at + 6);
    s = s.substr(0, s.find(']'));
    std::string what = "size '" + std::string(s) + "'";
    const std::string_view units = "KMGTPE";
    unsigned shift = 0;
    if (!s.empty() && units.find(s.back()) != std::string_view::npos) {
        shift = 10 * unsigned(units.find(s.back()) + 1);
        s.remove_suffix(1);
    }
    bool bare_hex = shift == 0 && is_hex(s) && (s.size() >= 8 || s.find_first_not_of("0123456789") != s.npos);
    if (s.empty() || s.size() > 16 || (!bare_hex && s.find_first_not_of("0123456789") != s.npos))
        fail(what + " is not a size lspci writes: decimal with an optional K, M, G, T, P or E, or bare hex");
    uint64_t count = std::stoull(std::string(s), nullptr, bare_hex ? 16 : 10);
    if (count > UINT64_MAX >> shift)
        fail(what + " is larger than a 64-bit window");
    return count << shift;
}

void Loader::end_device()
{
    if (!cur_)
        return;
    PendingDevice &p = *cur_;
    if (p.stray_line)
        check_rows_up_to(*p.last_row < 0x40 ? 0x40 : ROWS * ROW_BYTES);
    if (!p.last_row) {
        rowless_.emplace_back(p.line, "device " + location_text(p.loc) + " has no hex rows");
        if (!machine_.devices.empty())
            flush_rowless();
        cur_.reset();
        return;
    }
    if (p.loc.domain)
        warn_once(domain_said_, p, "lies outside domain 0000, which alone the I/O ports reach: "
                                   "kept but not scanned, as is any other device outside 0000");
    if (!is_known_layout(p.dev.config))
        warn_once(layout_said_, p, "has header type " + hex_text(header_layout(p.dev.config), 2) +
                                       ", not 0, 1 or 2: only the command register takes writes, "
                                       "here and in any other device of an unknown layout");
    place_unnamed(p);
    check_sizes(p);
    p.dev.wmask = default_wmask(p.dev.config, p.sizes);
    for (unsigned r = 0; r < ROWS; r++)
        if (p.overridden[r])
            std::copy_n(p.wmask_rows.begin() + r * ROW_BYTES, ROW_BYTES,
                        p.dev.wmask.begin() + r * ROW_BYTES);
    warn_unsized(p);
    flush_rowless();
    machine_.devices[p.loc] = p.dev;
    cur_.reset();
}

void Loader::warn_once(bool &said, const PendingDevice &p, const std::string &what)
{
    if (!said)
        warn(p.line, "device " + location_text(p.loc) + " " + what);
    said = true;
}

void Loader::flush_rowless()
{
    for (const auto &[line, what] : rowless_)
        warn(line, what + "; skipped");
    rowless_.clear();
}

// Where lspci -v named no register, the line goes to the next register of
// its kind that holds its address: lspci passes over empty registers and
// the upper halves of 64-bit ones.
void Loader::place_unnamed(PendingDevice &p)
{
    unsigned next = 0;
    for (const UnnamedWindow &u : p.unnamed) {
        unsigned i = next;
        bool is64 = false;
        while (i < ROM_WINDOW && window_offset(p.dev.config, i)) {
            uint64_t addr = 0;
            bool is_io = bar_address(p.dev, i, &addr, &is64);
            if (is_io == u.is_io && (!u.addr || *u.addr == addr))
                break;
            i += 1 + is64;
        }
        if (i >= ROM_WINDOW || !window_offset(p.dev.config, i)) {
            warn(u.line, "no base address register of device " + location_text(p.loc) +
                             " holds this window's address; its size is not used");
            continue;
        }
        p.sizes[i] = u.size;
        p.size_lines[i] = u.line;
        next = i + 1 + is64;
    }
}

// Old kernels derived some sizes from resource bounds; a register decodes
// a power of two only.
void Loader::check_sizes(PendingDevice &p)
{
    for (unsigned i = 0; i < p.sizes.size(); i++) {
        unsigned off = window_offset(p.dev.config, i);
        if (off && p.sizes[i] && !is_power_of_two(p.sizes[i])) {
            warn(p.size_lines[i], "device " + location_text(p.loc) + ": " + window_text(i, off) +
                                      ": size 0x" + hex_text(p.sizes[i], 1) +
                                      " is not a power of two; the register ignores writes");
            p.sizes[i] = 0;
            p.unsized_said.set(i);
        }
    }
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
        if (val != 0 && p.sizes[i] == 0 && !p.unsized_said[i] && !p.overridden[off / ROW_BYTES])
            warn(p.line, "device " + location_text(p.loc) + ": " + window_text(i, off) + " holds " +
                             hex_text(val, 8) + " but no size is given; it ignores writes");
        if (is64)
            i++;  // its upper half goes with it
    }
}

Machine Loader::finish()
{
    end_device();
    if (machine_.devices.empty() && !rowless_.empty())
        fail_at(rowless_[0].first, rowless_[0].second +
                                       ", nor has any other: capture with lspci -xxx or -vvv -xxx");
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

std::string system_error(const std::string &path)
{
    return path + ": " + strerror(errno);
}

// Whether in starts with UCS-2's byte-order mark, which is then taken.
bool take_ucs2_mark(std::istream &in)
{
    if (in.peek() != UCS2_MARK[0])
        return false;
    in.get();
    if (in.peek() == UCS2_MARK[1]) {
        in.get();
        return true;
    }
    in.unget();
    return false;
}

// The rest of in, UCS-2 after its mark, as the ASCII it holds; every
// other character, and an odd last byte, becomes '?'.
std::string ascii_of_ucs2(std::istream &in)
{
    std::string text;
    for (int lo; (lo = in.get()) != EOF;) {
        int hi = in.get();
        unsigned unit = hi == EOF ? 0xFFFF : unsigned(lo) | unsigned(hi) << 8;
        text += unit < 0x80 ? char(unit) : '?';
    }
    return text;
}

}  // namespace

Machine load_machine(std::istream &in, const std::string &name, std::ostream &warnings)
{
    if (take_ucs2_mark(in)) {
        std::istringstream ascii(ascii_of_ucs2(in));
        if (in.bad())
            throw MachineFileError(system_error(name + ": read error"));
        return load_machine(ascii, name, warnings);
    }
    // A file whose first line other than blanks and comments is one the
    // tool prints is the tool's own report.
    Loader loader(name, warnings);
    std::optional<ReportLoader> report;
    bool started = false;
    std::string text;
    while (loader.read_line(in, text)) {
        if (!started && is_report_line(text))
            report.emplace(name, warnings);
        started = started || (!text.empty() && text[0] != '#' && !split_words(text).empty());
        if (report)
            report->line(text, loader.line_number());
        else
            loader.line(text);
    }
    if (in.bad())
        throw MachineFileError(system_error(name + ": read error"));
    return report ? report->finish() : loader.finish();
}

Machine load_machine_file(const std::string &path, std::ostream &warnings)
{
    return load_machine_file(path, path, warnings);
}

Machine load_machine_file(const std::string &path, const std::string &name,
                          std::ostream &warnings)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw MachineFileError(system_error(name));
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw MachineFileError(system_error(name));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw MachineFileError(system_error(name));
    return load_machine(in, name, warnings);
}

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
        out << "\n" << head << dev.text.substr(0, LSPCI_MAX_LINE - head.size()) << "\n";
        for (unsigned off = 0; off < dev.config.size(); off += ROW_BYTES)
            save_row(out, "", dev.config, off);
        if (auto only = machine.only_mechanism.find(loc); only != machine.only_mechanism.end())
            out << "only-mechanism " << only->second << "\n";
        ConfigBytes assumed = default_wmask(dev.config, WindowSizes{});
        for (unsigned off = 0; off < dev.wmask.size(); off += ROW_BYTES)
            if (!same_row(dev.wmask, assumed, off) || holds_set_window(dev, off))
                save_row(out, "wmask ", dev.wmask, off);
    }
}

void save_machine_file(const std::string &path, const Machine &machine)
{
    std::ostringstream text;
    save_machine(text, machine);
    replace_file(path, text.str());
}
