#include "report_machine.h"

#include <algorithm>
#include <bitset>
#include <map>
#include <set>
#include <vector>

#include "config_ports.h"
#include "report_reader.h"
#include "report_windows.h"

namespace {

// A card's configuration space at one point of the report: the bytes its
// lines gave up to there, and which bytes they gave.
struct Known {
    ConfigBytes bytes{};
    std::bitset<256> given;
};

// One function's cards, under one mechanism or both, in the order of the
// runs that show it.
struct Shown {
    const ReportRun *run;
    const ReportCard *card;
};
using Timeline = std::vector<Shown>;

// What the report makes of one function: the card as it first shows it,
// the mechanisms it answers under, and the device as it was before the
// first run.
struct Slot {
    const ReportCard *card;
    unsigned mechs;
    Device dev;
};

const uint16_t PCI_BRIDGE_CLASS = 0x0604;  // bridge, PCI-to-PCI

// What the order of a whole-machine run's card lines tells of a function,
// for what no dump shows.  A device whose functions 1-7 are listed has bit
// 7 of function 0's header type set.  The scan follows each bridge to its
// secondary bus right after the bridge's own lines, so a card line on a bus
// that no line showed before follows the bridge that leads there; the
// highest bus listed behind a bridge is a floor of its subordinate bus.  A
// bridge it does not follow says which secondary bus it holds.
struct OrderFacts {
    bool multi = false;
    bool bridge = false;
    unsigned primary = 0, secondary = 0, subordinate = 0;
};

Location location(const ReportCard &card)
{
    return Location{uint8_t(card.bus), uint8_t(card.dev), uint8_t(card.fn)};
}

std::map<Location, OrderFacts> order_facts(const std::vector<ReportRun> &runs)
{
    std::map<Location, OrderFacts> facts;
    for (const ReportRun &run : runs) {
        if (!run.all())
            continue;
        std::vector<std::pair<const ReportCard *, unsigned>> open;  // the buses being scanned, and their bridges
        std::set<unsigned> seen;
        const ReportCard *prev = nullptr;
        for (const ReportCard &card : run.cards) {
            if (card.fn)
                facts[Location{uint8_t(card.bus), uint8_t(card.dev), 0}].multi = true;
            if (card.unfollowed) {
                OrderFacts &f = facts[location(card)];
                f = {f.multi, true, card.bus, *card.unfollowed, *card.unfollowed};
            }
            if (seen.insert(card.bus).second) {
                if (prev) {
                    OrderFacts &f = facts[location(*prev)];
                    f = {f.multi, true, prev->bus, card.bus, card.bus};
                }
                open.push_back({prev, card.bus});
            }
            while (open.size() > 1 && open.back().second != card.bus)
                open.pop_back();
            for (const auto &[bridge, bus] : open)
                if (bridge)
                    facts[location(*bridge)].subordinate =
                        std::max(facts[location(*bridge)].subordinate, card.bus);
            prev = &card;
        }
    }
    return facts;
}

// Makes the machine of a report's runs.
class MachineBuilder {
public:
    MachineBuilder(const LineSource &lines, const std::vector<ReportRun> &runs)
        : lines_(lines), runs_(runs), facts_(order_facts(runs))
    {
    }

    Machine finish() const;

private:
    void warn(unsigned lineno, const std::string &what) const;
    std::vector<Timeline> timelines() const;
    std::vector<Known> observe(const Timeline &t) const;
    void check_fact(Known &k, const ReportCard &card, unsigned off, uint32_t val, unsigned lineno,
                    const std::string &text) const;
    bool apply_order(std::vector<Known> &at, const ReportCard &card) const;
    Slot slot(const Timeline &t, bool *dumped, bool *derived) const;
    void fit_windows(Device &dev, const ReportCard &card, const std::vector<ReportWindow> &windows,
                     const SizedRegs &sized) const;
    void check_later(const Timeline &t, const std::vector<Known> &at, size_t first_listing,
                     const Device &dev) const;
    void place(Machine &machine, const std::vector<Slot> &slots, const ReportRun *listing) const;
    bool keep(const Slot &s, const std::vector<Slot> &slots, const ReportRun *listing) const;

    const LineSource &lines_;
    const std::vector<ReportRun> &runs_;
    const std::map<Location, OrderFacts> facts_;
};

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
                return ", which lie in the I/O window at " + upper_hex_text(w.base, 8) + " of " + card_name(c) +
                       ": that card's I/O registers, not a card";
    return "";
}

// The first byte a dword access at reg reaches: mechanism #1 moves the
// aligned dword whatever bits 1-0 of the offset say, mechanism #2 the four
// bytes from reg on, each at its own port.
unsigned reached(unsigned reg, unsigned mech)
{
    return mech == 2 ? reg : reg & 0xFC;
}

// Two cards alike: one run shows the same under both mechanisms (a run
// that dumps one card shows the other's card line alone).
bool alike(const ReportCard &a, const ReportCard &b)
{
    auto same_row = [](const DumpRow &x, const DumpRow &y) { return x.val == y.val; };
    auto same_window = [](const ReportWindow &x, const ReportWindow &y) {
        return x.kind == y.kind && x.base == y.base && x.size == y.size;
    };
    bool both_dumped = !a.rows.empty() && !b.rows.empty();
    return a.id == b.id &&
           (!both_dumped || std::equal(a.rows.begin(), a.rows.end(), b.rows.begin(), b.rows.end(), same_row)) &&
           std::equal(a.windows.begin(), a.windows.end(), b.windows.begin(), b.windows.end(), same_window);
}

// Whether a slot's cards under mechanisms #1 and #2 are one device: some
// run shows both, and every such run shows them alike.
bool one_device(const Timeline &mech1, const Timeline &mech2)
{
    bool both = false;
    auto b = mech2.begin();
    for (const Shown &a : mech1) {
        while (b != mech2.end() && std::less<>()(b->run, a.run))
            ++b;
        if (b != mech2.end() && b->run == a.run) {
            if (!alike(*a.card, *b->card))
                return false;
            both = true;
        }
    }
    return both;
}

unsigned mechanisms(const Timeline &t)
{
    unsigned mechs = 0;
    for (const Shown &shown : t)
        mechs |= shown.card->mech;
    return mechs;
}

}  // namespace

void MachineBuilder::warn(unsigned lineno, const std::string &what) const
{
    lines_.warn(lineno, what);
}

// Each function's cards in the order of the runs, a device that answers
// both mechanisms alike in one timeline.
std::vector<Timeline> MachineBuilder::timelines() const
{
    std::map<std::pair<Location, unsigned>, Timeline> by_slot;  // (location, mech)
    for (const ReportRun &run : runs_)
        for (const ReportCard &card : run.cards)
            by_slot[{location(card), card.mech}].push_back({&run, &card});
    std::vector<Timeline> out;
    for (auto it = by_slot.begin(); it != by_slot.end(); ++it) {
        auto next = std::next(it);
        out.push_back(it->second);
        if (next == by_slot.end() || next->first.first != it->first.first || !one_device(it->second, next->second))
            continue;
        Timeline &t = out.back();
        t.insert(t.end(), next->second.begin(), next->second.end());
        std::stable_sort(t.begin(), t.end(),
                         [](const Shown &a, const Shown &b) { return std::less<>()(a.run, b.run); });
        ++it;
    }
    return out;
}

// A dword that a line shows at off: where earlier lines gave those bytes
// otherwise, the line is named; from it on, its value holds.
void MachineBuilder::check_fact(Known &k, const ReportCard &card, unsigned off, uint32_t val, unsigned lineno,
                               const std::string &text) const
{
    uint32_t had = get_dword(k.bytes, off);
    for (unsigned b = 0; b < 4; b++)
        if (k.given[off + b] && k.bytes[off + b] != uint8_t(val >> (8 * b))) {
            lines_.warn_of({"line that disagrees with the lines before it", "lines that disagree with the lines before them"}, lineno,
                           card_name(card) + ": " + text + " disagrees with the lines before it, which leave " +
                               upper_hex_text(had, 8) + " there");
            break;
        }
    set_dword(k.bytes, off, val);
    for (unsigned b = 0; b < 4; b++)
        k.given.set(off + b);
}

// The slot's configuration space at each card the timeline shows, as its
// lines and those before give it (each checked against what came before),
// a write's read-back included.  Bytes that no line before gives take the
// value that a later line gives: what no write changed was there all along.
std::vector<Known> MachineBuilder::observe(const Timeline &t) const
{
    std::vector<Known> at(t.size());
    Known cur;
    for (size_t i = 0; i < t.size(); i++) {
        const ReportCard &c = *t[i].card;
        check_fact(cur, c, 0, c.id, c.lineno, "ID=" + upper_hex_text(c.id, 8));
        // Appended, not added: GCC 12's optimiser sees a false overlap in
        // "literal" + string and stops a Release build with -Werror.
        for (size_t r = 0; r < c.rows.size(); r++)
            check_fact(cur, c, unsigned(4 * r), c.rows[r].val, c.rows[r].lineno,
                       std::string("[").append(upper_hex_text(unsigned(4 * r), 2)).append("] = 0x")
                           .append(upper_hex_text(c.rows[r].val, 8)));
        if (c.reg)
            check_fact(cur, c, reached(c.reg->reg, c.mech), c.reg->before, c.reg->lineno,
                       "Reg " + upper_hex_text(c.reg->reg, 2) + " = " + upper_hex_text(c.reg->before, 8));
        at[i] = cur;
        if (c.reg && c.reg->after)
            set_dword(cur.bytes, reached(c.reg->reg, c.mech), *c.reg->after);
    }
    for (unsigned b = 0; b < 256; b++)
        for (size_t i = t.size() - 1; i-- > 0;)
            if (!at[i].given[b] && at[i + 1].given[b]) {
                at[i].bytes[b] = at[i + 1].bytes[b];
                at[i].given.set(b);
            }
    return at;
}

const LineSource::Kind DISAGREEING_DUMPS = {"dump that disagrees with the card lines",
                                            "dumps that disagree with the card lines"};

// Fills in what the order of the card lines tells of the function where no
// line gives those bytes, and names a dump that says otherwise.  True where
// it made the function a bridge.
bool MachineBuilder::apply_order(std::vector<Known> &at, const ReportCard &card) const
{
    auto it = facts_.find(location(card));
    if (it == facts_.end())
        return false;
    const OrderFacts &f = it->second;
    Known &k = at.front();
    auto fill = [&](unsigned off, uint8_t val) {
        for (Known &each : at)
            if (!each.given[off])
                each.bytes[off] = val;
    };
    bool derived = f.bridge && !k.given[HEADER_TYPE_REG];
    fill(HEADER_TYPE_REG, uint8_t((f.multi ? MULTI_FUNCTION : 0) | (f.bridge ? BRIDGE_HEADER : PLAIN_HEADER)));
    if (derived) {
        fill(CLASS_REG + 2, PCI_BRIDGE_CLASS & 0xFF);
        fill(CLASS_REG + 3, PCI_BRIDGE_CLASS >> 8);
        fill(BRIDGE_BUS_REG, uint8_t(f.primary));
        fill(SECONDARY_BUS_REG, uint8_t(f.secondary));
        fill(BRIDGE_BUS_REG + 2, uint8_t(f.subordinate));
    }
    uint8_t type = k.bytes[HEADER_TYPE_REG];
    std::string says = card_name(card) + ": its dump says header type " + upper_hex_text(type, 2);
    if (f.multi && k.given[HEADER_TYPE_REG] && !(type & MULTI_FUNCTION))
        lines_.warn_of(DISAGREEING_DUMPS, card.lineno,
                       says + ", one function, but card lines of its other functions follow");
    if (f.bridge && k.given[HEADER_TYPE_REG] && header_layout(k.bytes) == PLAIN_HEADER)
        lines_.warn_of(DISAGREEING_DUMPS, card.lineno,
                       says + ", no bridge, but the lines show it as the bridge to bus " +
                           upper_hex_text(f.secondary, 2));
    else if (f.bridge && k.given[SECONDARY_BUS_REG] && k.bytes[SECONDARY_BUS_REG] != f.secondary)
        lines_.warn_of(DISAGREEING_DUMPS, card.lineno,
                       card_name(card) + ": its dump says secondary bus " +
                           upper_hex_text(k.bytes[SECONDARY_BUS_REG], 2) +
                           ", but the lines show bus " + upper_hex_text(f.secondary, 2) + " behind it");
    return derived;
}

// The device the slot held before the first run: its bytes as the lines
// give them, the sized registers as its first window listing shows them
// where no line gives their bytes; write masks from that listing.  Later
// listings and every write are checked against them.
Slot MachineBuilder::slot(const Timeline &t, bool *dumped, bool *derived) const
{
    std::vector<Known> at = observe(t);
    *derived = apply_order(at, *t.front().card);
    auto listed = std::find_if(t.begin(), t.end(),
                               [](const Shown &shown) { return shown.run->kind == ReportRun::LISTING; });
    *dumped = std::any_of(t.begin(), t.end(), [](const Shown &shown) { return !shown.card->rows.empty(); });
    size_t first_listing = size_t(listed - t.begin());
    SizedRegs sized;
    if (listed != t.end()) {
        ConfigBytes synth = at[first_listing].bytes;
        sized = sized_regs(listed->run->all(), synth);
        listing_config(listed->card->windows, sized, synth);
        for (Known &k : at)
            for (uint8_t reg : sized)
                for (unsigned b = reg; b < reg + 4u; b++)
                    if (!k.given[b])
                        k.bytes[b] = synth[b];
    }
    Slot s{t.front().card, mechanisms(t), Device{}};
    s.dev.text = s.card->text;
    s.dev.config = at[first_listing < t.size() ? first_listing : 0].bytes;
    s.dev.wmask = default_wmask(s.dev.config, WindowSizes{});
    if (listed != t.end())
        fit_windows(s.dev, *listed->card, listed->card->windows, sized);
    check_later(t, at, first_listing, s.dev);
    s.dev.config = at[0].bytes;
    return s;
}

// Each line gives its register the writable bits of a window of its size,
// as a Region size does, where those give the line back; otherwise just the
// bits the read-back needs.  A sized register with no line takes no writes.
// The upper dword of a 64-bit window takes the writes its size gives.  A
// bridge's secondary-status error bits that the read-back lacks are bits a
// written 1 clears.
void MachineBuilder::fit_windows(Device &dev, const ReportCard &card, const std::vector<ReportWindow> &windows,
                                 const SizedRegs &sized) const
{
    std::vector<const ReportWindow *> unplaced;
    auto line_of = assign(windows, dev.config, sized, &unplaced);
    for (const ReportWindow *w : unplaced)
        lines_.warn_of({"window line that fits no register", "window lines that fit no register"}, w->lineno,
                       "window line fits no register of " + card_name(card) + ": left out");
    WindowSizes sizes{};
    for (unsigned i = 0; i < sizes.size(); i++) {
        unsigned off = window_offset(dev.config, i);
        auto at = std::find(sized.begin(), sized.end(), off);
        const ReportWindow *w = at == sized.end() ? nullptr : line_of[size_t(at - sized.begin())];
        if (w && is_power_of_two(w->size))
            sizes[i] = w->size;
        if (sizes[i] && i < ROM_WINDOW && (get_dword(dev.config, off) & 7) == 4)
            i++;  // the upper dword
    }
    dev.wmask = default_wmask(dev.config, sizes);
    for (size_t r = 0; r < sized.size(); r++) {
        uint32_t saved = get_dword(dev.config, sized[r]);
        ReadBack rb;
        if (!read_back_for(line_of[r], sized[r], saved, secondary_error_bits(dev.config, sized[r]), &rb))
            continue;  // a saved value under a line left out: the loader's usual mask
        set_dword(dev.w1c, sized[r], saved & rb.mask & ~rb.bits);
        if (!gives_line(line_of[r], rb, after_all_ones(dev, dev.config, sized[r])))
            set_dword(dev.wmask, sized[r], exact_wmask(line_of[r], rb, saved));
    }
}

// Every window listing after the first gives its lines again from the
// registers as the lines before it leave them, and every write changes
// only bits the register takes.
void MachineBuilder::check_later(const Timeline &t, const std::vector<Known> &at, size_t first_listing,
                                 const Device &dev) const
{
    for (size_t i = 0; i < t.size(); i++) {
        const ReportCard &c = *t[i].card;
        if (c.reg && c.reg->after) {
            unsigned off = reached(c.reg->reg, c.mech);
            uint32_t cleared = c.reg->before & ~*c.reg->after & get_dword(dev.w1c, off);
            uint32_t stuck = (c.reg->before ^ *c.reg->after) & ~get_dword(dev.wmask, off) & ~cleared;
            if (stuck)
                lines_.warn_of({"write the simulated registers do not take",
                                "writes the simulated registers do not take"},
                               c.reg->after_lineno,
                               card_name(c) + ": the write changed bits " + upper_hex_text(stuck, 8) + " of Reg " +
                                   upper_hex_text(c.reg->reg, 2) + ", which the simulated register does not take");
        }
        if (t[i].run->kind != ReportRun::LISTING || i == first_listing)
            continue;
        std::vector<const ReportWindow *> unplaced;
        SizedRegs sized = sized_regs(t[i].run->all(), at[i].bytes);
        auto line_of = assign(c.windows, at[i].bytes, sized, &unplaced);
        unsigned bad = unplaced.empty() ? 0 : unplaced.front()->lineno;
        for (size_t r = 0; r < sized.size() && !bad; r++) {
            uint32_t saved = get_dword(at[i].bytes, sized[r]);
            ReadBack rb;
            if (!read_back_for(line_of[r], sized[r], saved, get_dword(dev.w1c, sized[r]), &rb) ||
                !gives_line(line_of[r], rb, after_all_ones(dev, at[i].bytes, sized[r])))
                bad = line_of[r] ? line_of[r]->lineno : c.lineno;
        }
        if (bad)
            lines_.warn_of({"window listing that disagrees with the lines before it",
                            "window listings that disagree with the lines before them"}, bad,
                           card_name(c) + ": the window lines disagree with the registers as the lines before "
                                          "leave them and the window listing of line " +
                               std::to_string(t[first_listing].card->lineno) + " sized them");
    }
}

// Whether a card under mechanism #2 alone is kept: not where a device
// under mechanism #1 holds its slot, since a simulated device answers both
// mechanisms alike.
bool MachineBuilder::keep(const Slot &s, const std::vector<Slot> &slots, const ReportRun *listing) const
{
    const ReportCard &card = *s.card;
    std::string owner = io_owner(listing, card.dev);
    std::string ports = owner.empty() ? ""
                                      : " reads ports " + upper_hex_text(WINDOW_FIRST + card.dev * 0x100, 4) + "-" +
                                            upper_hex_text(WINDOW_FIRST + card.dev * 0x100 + 0xFF, 4) + owner + ";";
    auto first = std::find_if(slots.begin(), slots.end(), [&](const Slot &o) {
        return o.mechs == 1 && location(*o.card) == location(card);
    });
    if (first == slots.end()) {
        if (!owner.empty())
            warn(card.lineno, card_name(card) + ports + " loaded as a device that answers under "
                              "mechanism #2 only");
        return true;
    }
    warn(card.lineno, card_name(card) + ports + " is not the device " + card_name(*first->card) +
                      " shows in the same slot, and a simulated device answers both mechanisms "
                      "alike: left out");
    return false;
}

Machine MachineBuilder::finish() const
{
    std::vector<Slot> slots;
    std::vector<const ReportCard *> undumped, bridges;
    std::vector<Timeline> all = timelines();
    for (const Timeline &t : all) {
        // A card under mechanism #2 in a slot that mechanism #1 shows
        // otherwise is left out (place says so), its lines unchecked.
        bool shadowed = mechanisms(t) == 2 && std::any_of(all.begin(), all.end(), [&](const Timeline &o) {
            return mechanisms(o) == 1 && location(*o.front().card) == location(*t.front().card);
        });
        if (shadowed) {
            slots.push_back({t.front().card, 2, Device{}});
            continue;
        }
        bool dumped = false, derived = false;
        slots.push_back(slot(t, &dumped, &derived));
        if (!dumped)
            undumped.push_back(t.front().card);
        if (derived)
            bridges.push_back(t.front().card);
    }
    auto and_others = [](const std::vector<const ReportCard *> &cards, const char *one, const char *more) {
        size_t others = cards.size() - 1;
        return card_name(*cards[0]) +
               (others ? " and " + counted(others, "other card", "other cards") + " " + more : " " + std::string(one));
    };
    if (!undumped.empty())
        warn(undumped[0]->lineno, and_others(undumped, "has", "have") +
                                      " no dump: beyond the ID and the registers the lines show, the "
                                      "configuration space is unknown and reads 0 (ZOBRIX FFFE prints it)");
    if (!bridges.empty())
        warn(bridges[0]->lineno, and_others(bridges, "is a bridge, as the lines after it show, with no dump: it",
                                            "are bridges, as the lines after them show, with no dump: each") +
                                     " loads as a PCI-to-PCI bridge with the bus numbers the lines show, its "
                                     "subordinate bus the highest bus they show behind it (the firmware may have "
                                     "set it higher)");
    auto listing = std::find_if(runs_.begin(), runs_.end(),
                                [](const ReportRun &r) { return r.kind == ReportRun::LISTING; });
    // Card lines alone may be a window listing with no window in it.
    bool sized = std::any_of(runs_.begin(), runs_.end(), [](const ReportRun &r) {
        return r.kind == ReportRun::LISTING || (r.kind == ReportRun::CARDS && !r.cards.empty());
    });
    if (!sized && !slots.empty())
        warn(0, "no window listing: the base address registers and expansion ROM registers "
                "take no writes");
    Machine machine;
    place(machine, slots, listing == runs_.end() ? nullptr : &*listing);
    return machine;
}

// Each card a device of the slot it was found in; the bridge speaks the
// mechanisms the cards were found under.
void MachineBuilder::place(Machine &machine, const std::vector<Slot> &slots, const ReportRun *listing) const
{
    std::map<Location, unsigned> mechs_at;  // the mechanisms of the device kept there
    for (const Slot &s : slots) {
        const ReportCard &card = *s.card;
        if (s.mechs == 2 && !keep(s, slots, listing))
            continue;
        mechs_at[location(card)] |= s.mechs;
        machine.devices.emplace(location(card), s.dev);
    }
    auto any_under = [&](unsigned mech) {
        return std::any_of(mechs_at.begin(), mechs_at.end(), [&](const auto &m) { return m.second & mech; });
    };
    machine.mech2 = any_under(2);
    machine.mech1 = !machine.mech2 || any_under(1);
    for (const auto &[loc, mechs] : mechs_at)
        if (machine.mech1 && machine.mech2 && loc.dev < MECH2_DEVICES && mechs != 3)
            machine.only_mechanism[loc] = mechs;
}


Machine read_report(LineSource &lines, const std::string &first)
{
    ReportReader report(lines);
    std::string text = first;
    do
        report.line(text, lines.line());
    while (lines.next(text));
    return MachineBuilder(lines, report.runs()).finish();
}
