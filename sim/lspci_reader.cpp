#include "lspci_reader.h"

#include <string>

#include "config_ports.h"
#include "config_regs.h"
#include "text_fields.h"

namespace {

const unsigned EXTENDED_END = 0x1000;  // PCI Express extended space, ignored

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

// The length of text's indentation: blanks, and the non-breaking spaces
// that some mail programs put in place of tabs (byte a0 of Latin-1, c2 a0
// of UTF-8), which *nbsp says.
size_t indent_length(std::string_view text, bool *nbsp)
{
    size_t i = 0;
    *nbsp = false;
    while (i < text.size()) {
        std::string_view rest = text.substr(i);
        size_t n = is_blank(rest[0]) ? 1 : starts_with(rest, "\xA0") ? 1 : starts_with(rest, "\xC2\xA0") ? 2 : 0;
        if (n == 0)
            break;
        *nbsp = *nbsp || !is_blank(rest[0]);
        i += n;
    }
    return i;
}

// A line that gives a window of the device whatever its indentation: no
// other line of lspci starts so.
bool is_window_line(std::string_view text)
{
    return (starts_with(text, "Region ") && text.size() >= 9 && text[8] == ':') ||
           starts_with(text, "Expansion ROM at ") || starts_with(text, "[virtual] Expansion ROM at ") ||
           starts_with(text, "Memory at ") || starts_with(text, "I/O ports at ");
}

// A line lspci -v writes one tab deep under a device line: seen with no
// indentation, the capture lost its tabs.  Each starts with a capital or
// '[', which passes over most other lines at the first byte.
bool is_device_detail_line(std::string_view text)
{
    if (text.empty() || !((text[0] >= 'A' && text[0] <= 'Z') || text[0] == '['))
        return false;
    static const char *const KEYS[] = {
        "Subsystem:", "DeviceName:", "Physical Slot:", "Device tree node:", "Control:", "Status:", "Latency:",
        "Interrupt:", "BIST ", "Flags:", "Bus:", "I/O behind bridge:", "Memory behind bridge:",
        "Prefetchable memory behind bridge:", "Secondary status:", "BridgeCtl:", "Capabilities:",
        "Kernel driver in use:", "Kernel modules:", "NUMA node:", "IOMMU group:",
    };
    for (const char *key : KEYS)
        if (starts_with(text, key))
            return true;
    return is_window_line(text);
}

// Host bridges of the first PCI boards, by the ID dword at offset 0 (device
// ID above vendor ID), that answer configuration mechanism #2 only, or on
// whose boards it may be so.  Linux on such a board says "PCI: Using
// configuration type 2"; lspci's text does not show it.
struct Mech2Bridge {
    uint32_t id;
    const char *chip;
    bool certain;  // the chip answers #2 only; else its boards may
};
const Mech2Bridge MECH2_HOST_BRIDGES[] = {
    // The PCI, cache and memory controller (PCMC) of the 430LX and 430NX.
    {uint32_t(INTEL_82434) << 16 | VENDOR_INTEL, "an Intel 82434LX/NX (430LX or 430NX chipset)", true},
    // Intel's 486 PCI chipsets of the same years: their boards' firmware
    // chose the mechanism, and both are seen.
    {uint32_t(INTEL_82424) << 16 | VENDOR_INTEL, "an Intel 82424TX/ZX (Saturn chipset)", false},
    {uint32_t(INTEL_82425EX) << 16 | VENDOR_INTEL, "an Intel 82425EX (Aries chipset)", false},
};

const Mech2Bridge *mech2_host_bridge(const ConfigBytes &config)
{
    for (const auto &bridge : MECH2_HOST_BRIDGES)
        if (get_dword(config, 0) == bridge.id)
            return &bridge;
    return nullptr;
}

// "OO:" with two or three hex digits: 3 for the rows of lspci -xxxx.
bool is_row_head(std::string_view w)
{
    return (w.size() == 3 || w.size() == 4) && w.back() == ':' && is_hex(w.substr(0, w.size() - 1));
}

}  // namespace

void LspciReader::line(std::string_view text)
{
    lines_.refuse_control_characters(text);
    bool nbsp = false;
    size_t indent = indent_length(text, &nbsp);
    if (indent == text.size()) {
        if (cur_)
            ended_ = EndedDevice{cur_->loc, cur_->line, lines_.line()};
        end_device();
        return;
    }
    if (text[0] == '#')
        return;
    if (nbsp)
        say_once(nbsp_said_, "lines are indented with non-breaking spaces (byte a0), as some mail programs "
                             "turn tabs: read as tabs");
    if (indent) {
        indented_line(text.substr(indent), indent);
        return;
    }
    // The first word decides; only the lines that need their words are
    // split, so that a flood of other lines costs no allocation each.
    std::string_view head = text.substr(0, text.find_first_of(" \t"));
    if (head == "mechanisms")
        mechanisms_line(split_words(text));
    else if (head == "only-mechanism") {
        own_lines_seen_ = true;
        only_mechanism_line(split_words(text));
    } else if (is_location(head))
        device_line(head, text.substr(head.size()));
    else if (head == "wmask" || head == "w1c" || is_row_head(head)) {
        bool own = !is_row_head(head);
        own_lines_seen_ = own_lines_seen_ || own;
        if (!cur_)
            fail_outside_device((own ? std::string(head) : "hex") + " row", "before any device line");
        ConfigBytes &bytes = head == "wmask" ? cur_->wmask_rows : own ? cur_->dev.w1c : cur_->dev.config;
        unsigned off = row(split_words(text), bytes, own);
        if (head == "wmask")
            cur_->overridden.set(off / ROW_BYTES);
    } else if (cur_ && is_device_detail_line(text)) {
        say_once(unindented_said_, "lines without indentation, as mail programs strip the tabs of a capture: "
                                   "a window line is taken as its device's own up to the device's "
                                   "Capabilities line, after which its lines can no longer be told from "
                                   "those of the capabilities; the device's other lines are passed over");
        if (is_window_line(text) && !cur_->in_capabilities)
            detail_line(text);
        else
            unindented_line(text);
    } else {
        stray_line(text);
    }
}

// Refuses what only a device holds, where no device is open: after the
// blank line that ended the last one, as forums put between a capture's
// lines, it says which.
void LspciReader::fail_outside_device(const std::string &what, const char *where) const
{
    if (!ended_)
        fail(what + " " + where);
    fail(what + " comes after line " + std::to_string(ended_->blank_line) + ", a blank line, which ended device " +
         location_text(ended_->loc) + " of line " + std::to_string(ended_->line) +
         ": lspci puts no blank line within a device; remove it");
}

void LspciReader::say_once(bool &said, const char *what)
{
    if (!said)
        lines_.warn(lines_.line(), what);
    said = true;
}

void LspciReader::mechanisms_line(const std::vector<std::string_view> &words)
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
void LspciReader::only_mechanism_line(const std::vector<std::string_view> &words)
{
    if (!cur_)
        fail_outside_device("only-mechanism line", "before any device line");
    if (words.size() != 2 || (words[1] != "1" && words[1] != "2"))
        fail("only-mechanism takes one mechanism, 1 or 2");
    if (machine_.only_mechanism.count(cur_->loc))
        fail("a second only-mechanism line for device " + location_text(cur_->loc));
    if (words[1] == "2" && cur_->loc.dev >= MECH2_DEVICES)
        fail("device " + location_text(cur_->loc) + " lies beyond the 16 devices of mechanism #2");
    machine_.only_mechanism[cur_->loc] = words[1] == "1" ? 1 : 2;
}

void LspciReader::device_line(std::string_view head, std::string_view text)
{
    end_device();
    Location loc;
    size_t colon = head.find(':');
    if (colon != 2) {
        loc.domain = uint32_t(hex_value(head.substr(0, colon)));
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
    cur_->line = lines_.line();
    size_t start = text.find_first_not_of(" \t");
    cur_->dev.text = start == std::string_view::npos ? "" : std::string(text.substr(start));
}

unsigned LspciReader::row(std::vector<std::string_view> words, ConfigBytes &bytes, bool own)
{
    if (own) {
        std::string head(words[0]);
        words.erase(words.begin());
        if (words.empty() || !is_row_head(words[0]))
            fail(head + " must be followed by a row offset such as 10:");
    }
    unsigned off = unsigned(hex_value(words[0].substr(0, words[0].size() - 1)));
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
    if (!own) {
        if (cur_->stray_line)
            check_rows_up_to(off);
        cur_->last_row = off;
        cur_->stray_line = 0;
        if (off < CONFIG_SPACE_SIZE)
            given_row(off, count);
    }
    if (off >= bytes.size() && !own && off < EXTENDED_END)
        return off;
    if (off >= bytes.size())
        fail("row offset " + std::string(words[0]) + " is beyond the configuration space");
    for (size_t i = 0; i < count; i++)
        bytes[off + i] = uint8_t(hex_value(words[i + 1]));
    return off;
}

// A row of lspci has all 16 bytes; a row cut short, by an editor or a
// screen's width, leaves the rest reading 0.  Said of a row's first line
// only, so that what is held for the end grows with the machine, not with
// the file.
void LspciReader::given_row(unsigned off, size_t count)
{
    bool first = !cur_->rows_given[off / ROW_BYTES];
    cur_->rows_given.set(off / ROW_BYTES);
    if (count < ROW_BYTES && first)
        capture_warning({"row cut short", "rows cut short"}, lines_.line(),
                        "device " + location_text(cur_->loc) + ": row " + hex_text(off, 2) + ": holds " +
                            counted(count, "byte", "bytes") + ", not 16; the other " +
                            std::to_string(ROW_BYTES - count) + " " + std::string(by_count(ROW_BYTES - count, "reads", "read")) +
                            " 0");
}

// A prompt, a Markdown fence or lspci's own error output in a pasted
// capture: lspci -F passes over such lines, and so do we, aloud.  Where one
// took the place of a row, the bytes are lost; that is found when the next
// row comes, or the device ends, too early.
void LspciReader::stray_line(std::string_view text)
{
    // Where the capture lost its tabs, a device's lines are its own: said
    // once already.
    if (cur_ && unindented_said_)
        unindented_line(text);
    else if (lines_.to_name({"skipped line lspci does not write", "skipped lines lspci does not write"}))
        lines_.warn(lines_.line(), "not a line lspci writes; skipped");
    quoted_ = quoted_ || text[0] == '>';
    if (cur_ && cur_->last_row && !cur_->stray_line)
        cur_->stray_line = lines_.line();
}

// A line of the device that lost its indentation, passed over: after
// its Capabilities line, the lines are the capabilities'.
void LspciReader::unindented_line(std::string_view text)
{
    if (starts_with(text, "Capabilities:"))
        cur_->in_capabilities = true;
}

// Refuses the capture when a row below 0x100 before end is missing since a
// stray line: the stray line stands where that row was.
void LspciReader::check_rows_up_to(unsigned end) const
{
    unsigned next = *cur_->last_row + ROW_BYTES;
    if (next < end && next < ROWS * ROW_BYTES)
        lines_.fail_at(cur_->stray_line, "this line stands where row " + hex_text(next, 2) +
                                      ": belongs; the capture is damaged there");
}

// A line of the device's text, indent characters deep.
void LspciReader::indented_line(std::string_view text, size_t indent)
{
    if (!cur_)
        fail_outside_device("indented line", "outside a device");
    if (!cur_->indent)
        cur_->indent = indent;
    else if (indent > cur_->indent)
        return;  // inside a capability, such as the BARs of SR-IOV's virtual functions
    detail_line(text);
}

// "Region 2: I/O ports at c000 [size=32]", "Expansion ROM at ... [size=128K]",
// and in lspci -v, which names no register, "I/O ports at c000 [size=32]".
void LspciReader::detail_line(std::string_view text)
{
    // lspci run without root: "Capabilities: <access denied>"
    if (text.find("<access denied>") != std::string_view::npos)
        cur_->access_denied = true;
    uint64_t size = text.find("[virtual]") == std::string_view::npos ? size_in(text) : 0;
    if (text.substr(0, 10) == "[virtual] ")
        text.remove_prefix(10);  // how older lspci marked a ROM the kernel copied
    if (text.substr(0, 7) == "Region " && text.size() >= 9 && text[8] == ':') {
        if (text[7] < '0' || text[7] > '5')
            fail("Region " + std::string(1, text[7]) + " is not a base address register");
        set_size(unsigned(text[7] - '0'), size);
    } else if (text.substr(0, 17) == "Expansion ROM at ") {
        set_size(ROM_WINDOW, size);
        cur_->rom_addr = address_in(text.substr(17));
    } else if (text.substr(0, 10) == "Memory at " || text.substr(0, 13) == "I/O ports at ") {
        bool is_io = text[0] == 'I';
        cur_->unnamed.push_back({lines_.line(), is_io, address_in(text.substr(is_io ? 13 : 10)), size});
    }
}

// The address a window line gives after "at ", if it gives one: not for
// "<unassigned>", "<ignored>" and the like.
std::optional<uint64_t> LspciReader::address_in(std::string_view text)
{
    std::vector<std::string_view> words = split_words(text);
    if (words.empty() || !is_hex(words[0]) || words[0].size() > 16)
        return std::nullopt;
    return hex_value(words[0]);
}

void LspciReader::set_size(unsigned i, uint64_t size)
{
    cur_->sizes[i] = size;
    cur_->size_lines[i] = lines_.line();
}

// The S of "[size=S]", 0 without one.  lspci writes a decimal number with
// an optional K, M, G or T (P and E are taken too); pciutils before 3.x wrote a size of 2G and
// more as eight or more bare hex digits.  Any number is taken here; only
// end_device decides whether a register can have that size.
uint64_t LspciReader::size_in(std::string_view text) const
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

void LspciReader::end_device()
{
    if (!cur_)
        return;
    PendingDevice &p = *cur_;
    if (p.stray_line)
        check_rows_up_to(*p.last_row < HEADER_SIZE ? HEADER_SIZE : CONFIG_SPACE_SIZE);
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
    machine_.devices[p.loc] = finish_device(p, lines_);
    warn_missing_rows(p);
    if (*p.last_row < HEADER_SIZE && !header_only_++)
        header_only_line_ = p.line;
    denied_ = denied_ || p.access_denied;
    if (p.loc == Location{} && mech2_host_bridge(p.dev.config))
        host_bridge_line_ = p.line;
    if (std::string window = window_in_mech2_ports(p); !window.empty())
        in_mech2_ports_.emplace_back(p.line, "device " + location_text(p.loc) + ": " + window);
    flush_rowless();
    cur_.reset();
}

// lspci prints the 64 bytes of the header (-x) or all 256 (-xxx): a row
// missing in between, deleted or glued onto a line of text, reads 0.
void LspciReader::warn_missing_rows(const PendingDevice &p)
{
    unsigned end = *p.last_row < HEADER_SIZE ? HEADER_SIZE : CONFIG_SPACE_SIZE;
    std::string missing;
    for (unsigned off = 0; off < end; off += ROW_BYTES)
        if (!p.rows_given[off / ROW_BYTES])
            missing += (missing.empty() ? "" : ", ") + hex_text(off, 2) + ":";
    if (!missing.empty())
        capture_warning({"device with rows missing", "devices with rows missing"}, p.line,
                        "device " + location_text(p.loc) + " has no row " + missing +
                            " among its others; those bytes read 0");
}

// What lspci would have written had the file been its own: said once the
// whole file shows it was.
void LspciReader::capture_warning(const LineSource::Kind &kind, unsigned line, const std::string &what)
{
    capture_warnings_.push_back({kind, line, what});
}

void LspciReader::warn_once(bool &said, const PendingDevice &p, const std::string &what)
{
    if (!said)
        lines_.warn(p.line, "device " + location_text(p.loc) + " " + what);
    said = true;
}

void LspciReader::flush_rowless()
{
    for (const auto &[line, what] : rowless_)
        lines_.warn_of({"skipped device without hex rows", "skipped devices without hex rows"}, line, what + "; skipped");
    rowless_.clear();
}

Machine LspciReader::finish()
{
    end_device();
    if (machine_.devices.empty() && !rowless_.empty())
        lines_.fail_at(rowless_[0].first, rowless_[0].second +
                                       ", nor has any other: capture with lspci -xxx or -vvv -xxx");
    if (machine_.devices.empty() && !mechanisms_seen_)
        lines_.fail_at(0, quoted_ ? "lines start with '>', as a mail reply quotes them: remove the quoting"
                                  : "no device line and no mechanisms line: not a machine file "
                                    "(an empty PC is a file that says mechanisms 1)");
    if (is_capture())
        for (const CaptureWarning &w : capture_warnings_)
            lines_.warn_of(w.kind, w.line, w.what);
    warn_header_only();
    warn_mech2_only_bridge();
    if (!machine_.mech2)
        warn_in_mech2_ports();
    warn_unreached();
    return machine_;
}

// A capture cannot say which mechanism the host bridge answers; where the
// chip is known to answer mechanism #2 alone, or may, the replay under #1
// is wrong or may be.
void LspciReader::warn_mech2_only_bridge() const
{
    if (!host_bridge_line_ || !is_capture())
        return;
    const Mech2Bridge &bridge = *mech2_host_bridge(machine_.devices.at(Location{}).config);
    lines_.warn(host_bridge_line_,
                std::string("host bridge 00:00.0 is ") + bridge.chip +
                    (bridge.certain ? ", which answers configuration mechanism #2 only"
                                    : ", whose boards may answer configuration mechanism #2 only") +
                    "; a capture cannot say so, and this one replays as mechanism #1: " +
                    (bridge.certain ? "" : "where the board's Linux said \"PCI: Using configuration type 2\", ") +
                    "the line 'mechanisms 2' before the first device line makes the replay right");
}

// The tool's scan looks at function 0 of each device on bus 0 of domain
// 0000, and under /A also follows the bridges found there: a file with no
// device there shows it nothing, as lspci -s of one card behind a bridge
// gives.
void LspciReader::warn_unreached() const
{
    if (machine_.devices.empty())
        return;  // an empty PC, said so by its mechanisms line
    for (const auto &[loc, dev] : machine_.devices)
        if (loc.domain == 0 && loc.bus == 0 && loc.fn == 0)
            return;
    lines_.warn(0, "no device on bus 00 at function 0, where the tool's scan looks (and, with /A, follows the "
                   "bridges found there to the buses they lead to): it finds no card in this file");
}

// What the real run reads there is not in the capture, and the simulated
// ports of a mechanism the bridge lacks read all ones.  Each device is
// named: the ports hold few, and each is one the real run disturbs.
void LspciReader::warn_in_mech2_ports() const
{
    std::string ports = hex_text(WINDOW_FIRST, 4) + "-" + hex_text(WINDOW_LAST, 4);
    for (const auto &[line, what] : in_mech2_ports_)
        lines_.warn(line, what + " lies in mechanism #2's ports " + ports + ", which this PC lacks: the real "
                              "run's mechanism #2 scan reads, and its window listing writes, this device's "
                              "registers there; here they read all ones");
}

// lspci run without root, or with -x alone, shows the header's 64 bytes.
void LspciReader::warn_header_only() const
{
    if (!header_only_ || !is_capture())
        return;
    lines_.warn(header_only_line_,
                std::to_string(header_only_) + " of " + counted(machine_.devices.size(), "device", "devices") + " " +
                    std::string(by_count(header_only_, "holds", "hold")) + " only the " + std::to_string(HEADER_SIZE) +
                    " bytes of " + std::string(by_count(header_only_, "its header; the rest reads 0",
                                                        "their header; the rest of each reads 0")) +
                    (denied_ ? ", and lspci said <access denied> where it could not read more: "
                               "run as root, lspci -vvv -xxx shows all "
                             : ": lspci -xxx, run as root, shows all ") +
                    std::to_string(CONFIG_SPACE_SIZE));
}
