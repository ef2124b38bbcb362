#include "report_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "../PCI/config_ports.h"
#include "../PCI/config_regs.h"
#include "text_fields.h"

namespace {

struct ReportWindow {
    enum Kind { IO, MEMORY, ROM } kind;
    uint32_t base, size;
    unsigned lineno;
};

struct ReportCard {
    unsigned number, mech, dev;
    uint32_t id;
    unsigned lineno;  // of the card line
    std::string text;  // the card line itself
    std::vector<uint32_t> rows;  // dump rows, from offset 0
    std::vector<ReportWindow> windows;
};

// One run's output: the cards of one dump or of one window listing.
struct ReportRun {
    unsigned lineno;
    std::vector<ReportCard> cards;
    bool is_dump() const;
};

// Takes a report line by line, the lines' ends removed.
class ReportLoader {
public:
    explicit ReportLoader(const LineSource &lines) : lines_(lines) {}

    void line(std::string_view text, unsigned lineno);
    Machine finish();

private:
    [[noreturn]] void fail(unsigned lineno, const std::string &what) const;
    void warn(unsigned lineno, const std::string &what) const;
    ReportCard &current_card(unsigned lineno, const char *what);
    void card_line(std::string_view text, unsigned lineno);
    const ReportRun *dump_and_listing(const ReportRun **listing) const;
    void warn_listed_only(const ReportRun &dump, const ReportRun &listing) const;
    const ReportCard *listed(const ReportRun *listing, const ReportCard &card) const;
    Device device(const ReportCard &card, const ReportCard *listed) const;
    void fit_windows(Device &dev, const ReportCard &card, const std::vector<ReportWindow> &windows) const;
    void place(Machine &machine, const std::vector<ReportCard> &cards, const ReportRun *listing) const;
    bool keep(const ReportCard &card, const Device &dev, const Device *first_dev,
              const ReportCard *first, const ReportRun *listing) const;

    const LineSource &lines_;
    std::vector<ReportRun> runs_;
};

const char BANNER_START[] = "ZOBRIX (V";
// The end-of-file mark of DOS text files, which COPY /A appends.
const char DOS_EOF[] = "\x1A";
const char CARD_START[] = "CARD #";
const size_t HEADER_ROWS = 16;  // FFFF: offsets 00-3C
const size_t FULL_ROWS = 64;    // FFFE: offsets 00-FC
// The registers the window listing sizes, in its order: the six base
// address registers and the expansion ROM register.
const std::array<uint8_t, PLAIN_BARS + 1> SIZED = {BAR0_REG, BAR0_REG + 4, BAR0_REG + 8, BAR0_REG + 12,
                                                    BAR0_REG + 16, BAR0_REG + 20, ROM_REG};

bool is_usage(std::string_view text)
{
    std::string_view s = skip_blanks(text);
    return starts_with(s, "ZOBRIX ") && s.find(" -> ") != std::string_view::npos;
}

// The tool prints its hex numbers in upper case.
const auto hex = upper_hex_text;

std::string card_name(const ReportCard &card)
{
    return "CARD #" + std::to_string(card.number) + " (METHOD=" + std::to_string(card.mech) +
           " DEV=" + hex(card.dev, 2) + ")";
}

// What a window line says of its register's read-back after the all-ones
// write: the bits under mask are bits.  The line's base is the saved value
// less its low bits; the size, which the tool makes from the complement of
// the read-back, gives bits 2-15 of an I/O read-back (bit 0 set) and bits
// 4-31 of a memory (bit 0 clear) or ROM read-back.  No line means a read-back
// of 0.  False where no read-back of a register holding saved gives that
// line: a bit set in saved is still set after the all-ones write.
struct ReadBack {
    uint32_t mask, bits;
};

bool read_back_for(const ReportWindow *w, uint8_t reg, uint32_t saved, ReadBack *rb)
{
    if (!w) {
        *rb = {0xFFFFFFFF, 0};
        return saved == 0;
    }
    if ((w->kind == ReportWindow::ROM) != (reg == ROM_REG))
        return false;
    if (w->kind == ReportWindow::IO) {
        if (w->size < 4 || w->size > 0x10000 || w->size % 4 || w->base != (saved & 0xFFFFFFFC))
            return false;
        *rb = {0x0000FFFD, (~(w->size - 4) & 0xFFFC) | 1};
    } else {
        if (w->size % 0x10 || w->base != (saved & 0xFFFFFFF0))
            return false;
        *rb = {w->kind == ReportWindow::ROM ? 0xFFFFFFF0u : 0xFFFFFFF1u, ~(w->size - 0x10) & 0xFFFFFFF0};
    }
    return (saved & rb->mask & ~rb->bits) == 0;
}

bool gives_line(const ReportWindow *w, const ReadBack &rb, uint32_t val)
{
    return (val & rb.mask) == rb.bits && (val != 0 || !w);
}

// The fewest writable bits that give the line: those the read-back has
// and the saved value lacks.  A memory or ROM line of size 0 needs one set
// bit below bit 4: the prefetchable bit, or the ROM's enable bit.
uint32_t exact_wmask(const ReportWindow *w, const ReadBack &rb, uint32_t saved)
{
    uint32_t val = saved | rb.bits;
    if (w && val == 0)
        val = w->kind == ReportWindow::MEMORY ? 0x8 : 0x1;
    return val & ~saved;
}

// The card's window lines in register order: the assignment to SIZED that
// places the most lines, each where it fits, the earliest register first.
std::array<const ReportWindow *, SIZED.size()> assign(const std::vector<ReportWindow> &lines,
                                                      const ConfigBytes &config,
                                                      std::vector<const ReportWindow *> *unplaced)
{
    size_t n = SIZED.size(), k = lines.size();
    auto fits = [&](size_t r, size_t l) {
        ReadBack rb;
        return read_back_for(&lines[l], SIZED[r], get_dword(config, SIZED[r]), &rb);
    };
    std::vector<std::vector<size_t>> best(n + 1, std::vector<size_t>(k + 1, 0));
    for (size_t r = n; r-- > 0;)
        for (size_t l = k; l-- > 0;)
            best[r][l] = std::max({best[r + 1][l], best[r][l + 1],
                                   fits(r, l) ? 1 + best[r + 1][l + 1] : 0});
    std::array<const ReportWindow *, SIZED.size()> line_of{};
    size_t r = 0, l = 0;
    while (l < k) {
        if (r < n && fits(r, l) && best[r][l] == 1 + best[r + 1][l + 1])
            line_of[r++] = &lines[l++];
        else if (r < n && best[r][l] == best[r + 1][l])
            r++;
        else
            unplaced->push_back(&lines[l++]);
    }
    return line_of;
}

// The METHOD=1 card whose I/O window holds the ports of mechanism #2's
// device dev, if the listing shows one.
std::string io_owner(const ReportRun *listing, unsigned dev)
{
    uint32_t port = WINDOW_FIRST + dev * 0x100;
    if (!listing)
        return "";
    for (const ReportCard &c : listing->cards)
        for (const ReportWindow &w : c.windows)
            if (c.mech == 1 && w.kind == ReportWindow::IO && w.base <= port && port - w.base < w.size)
                return ", which lie in the I/O window at " + hex(w.base, 8) + " of " + card_name(c) +
                       ": that card's I/O registers, not a card";
    return "";
}

}  // namespace

bool is_report_line(std::string_view text)
{
    return starts_with(text, BANNER_START) || starts_with(text, CARD_START) || is_usage(text) ||
           text == DOS_EOF;
}

bool ReportRun::is_dump() const
{
    return std::any_of(cards.begin(), cards.end(), [](const ReportCard &c) { return !c.rows.empty(); });
}

void ReportLoader::fail(unsigned lineno, const std::string &what) const
{
    lines_.fail_at(lineno, what);
}

void ReportLoader::warn(unsigned lineno, const std::string &what) const
{
    lines_.warn(lineno, what);
}

ReportCard &ReportLoader::current_card(unsigned lineno, const char *what)
{
    if (runs_.empty() || runs_.back().cards.empty())
        fail(lineno, std::string(what) + " before any card line");
    return runs_.back().cards.back();
}

void ReportLoader::line(std::string_view text, unsigned lineno)
{
    if (skip_blanks(text).empty() || is_usage(text) || text == DOS_EOF)
        return;
    if (starts_with(text, BANNER_START)) {
        runs_.push_back({lineno, {}});
        return;
    }
    if (starts_with(text, CARD_START)) {
        card_line(text, lineno);
        return;
    }
    std::string s(text);
    unsigned off = 0, val = 0, base = 0, size = 0;
    char label[8] = "";
    int used = -1;
    if (sscanf(s.c_str(), " [%2x] = 0x%8x%n", &off, &val, &used) == 2 && used == int(s.size())) {
        ReportCard &card = current_card(lineno, "dump row");
        if (!card.windows.empty())
            fail(lineno, "dump row under window lines");
        if (off != 4 * card.rows.size())
            fail(lineno, "dump row [" + hex(off, 2) + "] where [" + hex(unsigned(4 * card.rows.size()), 2) +
                         "] comes next");
        card.rows.push_back(val);
        return;
    }
    if (sscanf(s.c_str(), " -->> %7s BASE=%8x SIZE=%8x%n", label, &base, &size, &used) == 3 &&
        used == int(s.size())) {
        ReportCard &card = current_card(lineno, "window line");
        std::string kind = label;
        if (kind != "I/O" && kind != "MEMORY" && kind != "BIOS")
            fail(lineno, "window line of kind '" + kind + "': only I/O, MEMORY and BIOS exist");
        if (!card.rows.empty())
            fail(lineno, "window line under dump rows");
        card.windows.push_back({kind == "I/O" ? ReportWindow::IO
                                : kind == "MEMORY" ? ReportWindow::MEMORY : ReportWindow::ROM,
                                base, size, lineno});
        return;
    }
    fail(lineno, "not a line of the tool's dump or window listing");
}

// A card numbered no higher than the one before starts another run: the
// second of two reports put one after the other without their banners.
void ReportLoader::card_line(std::string_view text, unsigned lineno)
{
    std::string s(text);
    ReportCard card{};
    unsigned bus = 0;
    int used = -1;
    if (sscanf(s.c_str(), "CARD #%u  :  METHOD=%u BUS=%2x DEV=%2x ID=%8x%n", &card.number, &card.mech,
               &bus, &card.dev, &card.id, &used) != 5 || used != int(s.size()))
        fail(lineno, "not a card line as the tool prints it");
    if (bus != 0)
        fail(lineno, "BUS=" + hex(bus, 2) + ": the tool scans bus 00 only");
    if (card.mech != 1 && card.mech != 2)
        fail(lineno, "METHOD=" + std::to_string(card.mech) + ": only mechanisms 1 and 2 exist");
    if (card.dev >= (card.mech == 1 ? MECH1_DEVICES : MECH2_DEVICES))
        fail(lineno, "DEV=" + hex(card.dev, 2) + " lies beyond the devices of mechanism #" +
                     std::to_string(card.mech));
    card.lineno = lineno;
    card.text = s;
    if (runs_.empty() || (!runs_.back().cards.empty() && card.number <= runs_.back().cards.back().number))
        runs_.push_back({lineno, {}});
    for (const ReportCard &c : runs_.back().cards)
        if (c.mech == card.mech && c.dev == card.dev)
            fail(lineno, "METHOD=" + std::to_string(card.mech) + " DEV=" + hex(card.dev, 2) +
                         " shown twice in one run");
    runs_.back().cards.push_back(card);
}

// The one dump, and in *listing the one window listing or nullptr.
const ReportRun *ReportLoader::dump_and_listing(const ReportRun **listing) const
{
    const ReportRun *dump = nullptr;
    *listing = nullptr;
    for (const ReportRun &run : runs_) {
        if (run.cards.empty())
            continue;  // an empty bus
        const ReportRun *&slot = run.is_dump() ? dump : *listing;
        if (slot)
            fail(run.lineno, run.is_dump() ? "a second dump" : "a second window listing");
        slot = &run;
    }
    if (!dump)
        return nullptr;
    for (const ReportCard &card : dump->cards)
        if (card.rows.size() != HEADER_ROWS && card.rows.size() != FULL_ROWS)
            fail(card.lineno, card_name(card) + " has " + std::to_string(card.rows.size()) +
                              " dump rows: a header dump has 16, a full dump 64");
    return dump;
}

// The window listing's card at the dump card's slot, if it is the same card.
const ReportCard *ReportLoader::listed(const ReportRun *listing, const ReportCard &card) const
{
    if (!listing)
        return nullptr;
    for (const ReportCard &c : listing->cards)
        if (c.mech == card.mech && c.dev == card.dev)
            return c.id == card.id ? &c : nullptr;
    return nullptr;
}

Device ReportLoader::device(const ReportCard &card, const ReportCard *listed_card) const
{
    Device dev;
    for (size_t i = 0; i < card.rows.size(); i++)
        set_dword(dev.config, unsigned(4 * i), card.rows[i]);
    dev.text = card.text;
    dev.wmask = default_wmask(dev.config, WindowSizes{});
    if (listed_card)
        fit_windows(dev, card, listed_card->windows);
    return dev;
}

// Each line gives its register the writable bits of a window of its size,
// as a Region size does, where those give the line back; otherwise just the
// bits the read-back needs.  A sized register with no line takes no writes.
void ReportLoader::fit_windows(Device &dev, const ReportCard &card,
                               const std::vector<ReportWindow> &windows) const
{
    std::vector<const ReportWindow *> unplaced;
    auto line_of = assign(windows, dev.config, &unplaced);
    for (const ReportWindow *w : unplaced)
        warn(w->lineno, "window line fits no register of " + card_name(card) + ": left out");
    WindowSizes sizes{};
    for (unsigned i = 0; i < sizes.size(); i++) {
        auto at = std::find(SIZED.begin(), SIZED.end(), window_offset(dev.config, i));
        const ReportWindow *w = at == SIZED.end() ? nullptr : line_of[size_t(at - SIZED.begin())];
        if (w && is_power_of_two(w->size))
            sizes[i] = w->size;
    }
    dev.wmask = default_wmask(dev.config, sizes);
    for (size_t r = 0; r < SIZED.size(); r++) {
        uint32_t saved = get_dword(dev.config, SIZED[r]);
        ReadBack rb;
        if (!read_back_for(line_of[r], SIZED[r], saved, &rb))
            continue;  // a saved value under a line left out: the loader's usual mask
        if (!gives_line(line_of[r], rb, saved | get_dword(dev.wmask, SIZED[r])))
            set_dword(dev.wmask, SIZED[r], exact_wmask(line_of[r], rb, saved));
    }
}

// Mechanism #1's card in the same slot as mechanism #2's card, if any.
const ReportCard *same_slot(const std::vector<ReportCard> &cards, const ReportCard &card)
{
    for (const ReportCard &c : cards)
        if (c.mech == 1 && c.dev == card.dev)
            return &c;
    return nullptr;
}

// Whether mechanism #2's card is kept: as a device of its own, or as the
// one in the same slot under mechanism #1 when the two are alike.
bool ReportLoader::keep(const ReportCard &card, const Device &dev, const Device *first_dev,
                        const ReportCard *first, const ReportRun *listing) const
{
    std::string owner = io_owner(listing, card.dev);
    std::string ports = owner.empty() ? "" : " reads ports " + hex(WINDOW_FIRST + card.dev * 0x100, 4) + "-" +
                                                 hex(WINDOW_FIRST + card.dev * 0x100 + 0xFF, 4) + owner + ";";
    if (!first) {
        if (!owner.empty())
            warn(card.lineno, card_name(card) + ports + " loaded as a device that answers under "
                              "mechanism #2 only");
        return true;
    }
    if (first_dev->config == dev.config && first_dev->wmask == dev.wmask)
        return true;
    warn(card.lineno, card_name(card) + ports + " is not the device " + card_name(*first) +
                      " shows in the same slot, and a simulated device answers both mechanisms "
                      "alike: left out");
    return false;
}

// The window listing's cards that the dump lacks: their lines are left out.
void ReportLoader::warn_listed_only(const ReportRun &dump, const ReportRun &listing) const
{
    for (const ReportCard &c : listing.cards) {
        auto in_dump = std::find_if(dump.cards.begin(), dump.cards.end(), [&](const ReportCard &d) {
            return d.mech == c.mech && d.dev == c.dev && d.id == c.id;
        });
        if (in_dump == dump.cards.end())
            warn(c.lineno, card_name(c) + " of the window listing is not in the dump: its window "
                           "lines are left out");
    }
}

Machine ReportLoader::finish()
{
    const ReportRun *listing = nullptr;
    const ReportRun *dump = dump_and_listing(&listing);
    Machine machine;
    if (!dump) {
        if (listing)
            fail(listing->lineno, "a window listing without a dump: the machine needs the card's "
                                  "bytes, which the tool prints with FFFE");
        return machine;
    }
    if (listing)
        warn_listed_only(*dump, *listing);
    else
        warn(0, "no window listing: the base address registers and expansion ROM registers "
                "take no writes");
    place(machine, dump->cards, listing);
    return machine;
}

// Each card a device of the slot it was found in; the bridge speaks the
// mechanisms the cards were found under.
void ReportLoader::place(Machine &machine, const std::vector<ReportCard> &cards, const ReportRun *listing) const
{
    std::vector<Device> devs;
    for (const ReportCard &card : cards)
        devs.push_back(device(card, listed(listing, card)));
    std::map<unsigned, unsigned> slots;  // dev -> mechanisms of the device kept there
    for (size_t i = 0; i < cards.size(); i++) {
        const ReportCard &card = cards[i];
        Location loc{0, uint8_t(card.dev), 0};
        const ReportCard *first = card.mech == 2 ? same_slot(cards, card) : nullptr;
        const Device *first_dev = first ? &devs[size_t(first - cards.data())] : nullptr;
        if (card.mech == 2 && !keep(card, devs[i], first_dev, first, listing))
            continue;
        slots[card.dev] |= card.mech;
        machine.devices.emplace(loc, devs[i]);
    }
    auto any_under = [&](unsigned mech) {
        return std::any_of(slots.begin(), slots.end(), [&](const auto &slot) { return slot.second & mech; });
    };
    machine.mech2 = any_under(2);
    machine.mech1 = !machine.mech2 || any_under(1);
    for (const auto &[dev, mechs] : slots)
        if (machine.mech1 && machine.mech2 && dev < MECH2_DEVICES && mechs != 3)
            machine.only_mechanism[Location{0, uint8_t(dev), 0}] = mechs;
}

Machine read_report(LineSource &lines, const std::string &first)
{
    ReportLoader report(lines);
    std::string text = first;
    do
        report.line(text, lines.line());
    while (lines.next(text));
    return report.finish();
}
