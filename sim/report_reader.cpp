/*
 * Takes a report one line at a time: line() tells the line's form and adds what it holds to the
 * newest card of the newest run, so lines must come in file order. A banner opens a run, and so
 * may a card line; dump rows, window lines and register lines need a card before them and settle
 * the run's kind. Whatever contradicts earlier lines is refused at once through fail(), which does
 * not return. What only later lines could complete waits for runs(), to be called after the last
 * line.
 */
#include "report_reader.h"

#include <cstdio>

#include "config_ports.h"
#include "config_regs.h"
#include "device.h"

namespace {

const char BANNER_START[] = "ZOBRIX (V";
// The end-of-file mark of DOS text files, which COPY /A appends.
const char DOS_EOF[] = "\x1A";
const char CARD_START[] = "CARD #";
// A dump row shows one dword.
const size_t HEADER_ROWS = HEADER_SIZE / 4;      // FFFF: offsets 00-3C
const size_t FULL_ROWS = CONFIG_SPACE_SIZE / 4;  // FFFE: offsets 00-FC

// The banner starts with "ZOBRIX " too, so the arrow is what tells a usage line from it. Leading
// blanks are allowed here, but not before a banner or card line.
bool is_usage(std::string_view text)
{
    std::string_view s = skip_blanks(text);
    return starts_with(s, "ZOBRIX ") && s.find(" -> ") != std::string_view::npos;
}

}  // namespace

std::string card_slot(const ReportCard &card)
{
    std::string slot = "METHOD=" + std::to_string(card.mech);
    if (card.all)
        return slot + " BUS=" + upper_hex_text(card.bus, 2) + " DEV=" + upper_hex_text(card.dev, 2) +
               " FUN=" + upper_hex_text(card.fn, 1);
    return slot + " DEV=" + upper_hex_text(card.dev, 2);
}

std::string card_name(const ReportCard &card)
{
    return "CARD #" + std::to_string(card.number) + " (" + card_slot(card) + ")";
}

bool is_report_line(std::string_view text)
{
    return starts_with(text, BANNER_START) || starts_with(text, CARD_START) || is_usage(text) ||
           text == DOS_EOF;
}

void ReportReader::fail(unsigned lineno, const std::string &what) const
{
    lines_.fail_at(lineno, what);
}

// The card the line belongs under, in a run that printed no lines of
// another kind: one command prints one kind.
ReportCard &ReportReader::current_card(unsigned lineno, const char *what, ReportRun::Kind kind)
{
    // Indexed by ReportRun::Kind, so the order must follow that enum. The entry for CARDS stays
    // empty because the check below lets that kind pass.
    static const char *const KINDS[] = {"", "dump", "window listing", "register read"};
    if (runs_.empty() || runs_.back().cards.empty())
        fail(lineno, std::string(what) + " before any card line");
    ReportRun &run = runs_.back();
    if (run.kind != ReportRun::CARDS && run.kind != kind)
        fail(lineno, std::string(what) + " in a " + KINDS[run.kind]);
    // The first line of detail turns a CARDS run into its own kind, and later ones must match it:
    // a window line after a dump row fails as "window line in a dump".
    run.kind = kind;
    return run.cards.back();
}

void ReportReader::line(std::string_view text, unsigned lineno)
{
    // DOS_EOF is a control character itself, so it has to be let through before those are refused.
    if (skip_blanks(text).empty() || is_usage(text) || text == DOS_EOF)
        return;
    lines_.refuse_control_characters(text);
    if (starts_with(text, BANNER_START)) {
        // The new run has no cards yet, so the next card line joins it whatever its number.
        runs_.push_back({ReportRun::CARDS, lineno, {}});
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
    // sscanf does not count %n, and stores used only when it gets that far. Comparing used with
    // the length refuses a line with text after the last number.
    if (sscanf(s.c_str(), " [%2x] = 0x%8x%n", &off, &val, &used) == 2 && used == int(s.size())) {
        ReportCard &card = current_card(lineno, "dump row", ReportRun::DUMP);
        // Rows must run from offset 0 without gap or repeat: with three rows held, only [0C] is
        // taken. After 64 rows the next offset would be 100, which two digits cannot give, so a
        // 65th row fails.
        if (off != 4 * card.rows.size())
            fail(lineno, "dump row [" + upper_hex_text(off, 2) + "] where [" +
                             upper_hex_text(unsigned(4 * card.rows.size()), 2) + "] comes next");
        card.rows.push_back({val, lineno});
        return;
    }
    if (sscanf(s.c_str(), " -->> %7s BASE=%8x SIZE=%8x%n", label, &base, &size, &used) == 3 &&
        used == int(s.size())) {
        ReportCard &card = current_card(lineno, "window line", ReportRun::LISTING);
        std::string kind = label;
        if (kind != "I/O" && kind != "MEMORY" && kind != "BIOS")
            fail(lineno, "window line of kind '" + kind + "': only I/O, MEMORY and BIOS exist");
        card.windows.push_back({kind == "I/O" ? ReportWindow::IO
                                : kind == "MEMORY" ? ReportWindow::MEMORY : ReportWindow::ROM,
                                base, size, lineno});
        return;
    }
    if (sscanf(s.c_str(), " >>>> Reg %2x = %8x%n", &off, &val, &used) == 2 && used == int(s.size())) {
        register_line(off, val, lineno);
        return;
    }
    // The reason that ends the line is the scan's to word.
    used = -1;
    // Here %n stands behind the comma, so a count of 1 does not prove that it was reached. That is
    // why used goes back to -1 first; used must then also lie short of the end, which demands some
    // reason text.
    if (sscanf(s.c_str(), " -->> BRIDGE NOT FOLLOWED: SECONDARY BUS=%2x, %n", &off, &used) == 1 && used > 0 &&
        used < int(s.size())) {
        unfollowed_line(off, lineno);
        return;
    }
    if (skip_blanks(text) == ">>>> Writing Reg") {
        writing_line(lineno);
        return;
    }
    fail(lineno, "not a line the tool prints");
}

// The read of register reg, or the read-back after its write.
void ReportReader::register_line(unsigned reg, uint32_t val, unsigned lineno)
{
    ReportCard &card = current_card(lineno, "register line", ReportRun::REGISTER);
    // The register is a dword, so reg + 4 may equal the size but not pass it.
    if (reg + 4 > ConfigBytes().size())
        fail(lineno, "Reg " + upper_hex_text(reg, 2) +
                         " reaches beyond the configuration space: the tool refuses it");
    // A card's register goes through three states: read, write announced, read back. Only in the
    // second is another register line taken, and it must name the same register.
    if (card.reg && card.reg->writing && !card.reg->after) {
        if (reg != card.reg->reg)
            fail(lineno, "read-back of Reg " + upper_hex_text(reg, 2) + " after a write to Reg " +
                             upper_hex_text(card.reg->reg, 2));
        card.reg->after = val;
        card.reg->after_lineno = lineno;
        return;
    }
    if (card.reg)
        fail(lineno, "a second register read under one card");
    for (const ReportCard &c : runs_.back().cards)
        if (c.reg)
            fail(lineno, "register lines under two cards of one run");
    card.reg = ReportRegister{reg, val, lineno, false, std::nullopt, 0};
}

void ReportReader::writing_line(unsigned lineno)
{
    ReportCard &card = current_card(lineno, "write notice", ReportRun::REGISTER);
    // The notice carries no register number, so it belongs to the read already held; a second
    // notice under the card is refused.
    if (!card.reg || card.reg->writing)
        fail(lineno, "write notice without a register read before it");
    card.reg->writing = true;
}

// The card line of either run: the Parts' has no FUN=.
bool parse_card(const std::string &s, ReportCard *card)
{
    int used = -1;
    card->fn = 0;
    // A line without FUN= stops this scan after four numbers and leaves fn at 0; the second form
    // then reads the line again from its start.
    card->all = sscanf(s.c_str(), "CARD #%u  :  METHOD=%u BUS=%2x DEV=%2x FUN=%2x ID=%8x%n", &card->number,
                       &card->mech, &card->bus, &card->dev, &card->fn, &card->id, &used) == 6;
    if (!card->all && sscanf(s.c_str(), "CARD #%u  :  METHOD=%u BUS=%2x DEV=%2x ID=%8x%n", &card->number,
                             &card->mech, &card->bus, &card->dev, &card->id, &used) != 5)
        return false;
    return used == int(s.size());
}

// The whole-machine scan's line under a bridge it did not follow, whatever
// the command: it leaves the run's kind as it is.
void ReportReader::unfollowed_line(unsigned secondary, unsigned lineno)
{
    if (runs_.empty() || runs_.back().cards.empty())
        fail(lineno, "bridge line before any card line");
    ReportCard &card = runs_.back().cards.back();
    if (!card.all)
        fail(lineno, "bridge line under a card line without FUN=: only the scan under /A follows bridges");
    if (card.unfollowed)
        fail(lineno, "a second bridge line under one card");
    card.unfollowed = secondary;
}

// A card line numbered no higher than the one before starts another run:
// the second of two reports put one after the other without their banners.
void ReportReader::card_line(std::string_view text, unsigned lineno)
{
    std::string s(text);
    ReportCard card{};
    if (!parse_card(s, &card))
        fail(lineno, "not a card line as the tool prints it");
    if (card.bus != 0 && !card.all)
        fail(lineno, "BUS=" + upper_hex_text(card.bus, 2) +
                         " in a card line without FUN=: the tool scans bus 00 only, but under /A");
    if (card.mech != 1 && card.mech != 2)
        fail(lineno, "METHOD=" + std::to_string(card.mech) + ": only mechanisms 1 and 2 exist");
    // The mechanism must have been checked before this, since any number but 1 would get the
    // device limit of mechanism 2.
    if (card.dev >= (card.mech == 1 ? MECH1_DEVICES : MECH2_DEVICES))
        fail(lineno, "DEV=" + upper_hex_text(card.dev, 2) + " lies beyond the devices of mechanism #" +
                     std::to_string(card.mech));
    if (card.fn >= FUNCTIONS)
        fail(lineno, "FUN=" + upper_hex_text(card.fn, 1) + ": a device has functions 0-7");
    card.lineno = lineno;
    card.text = s;
    // CARD #1 after CARD #3 opens a run, while #5 after #3 stays in it: numbers may skip but not
    // repeat or fall. The checks below therefore compare the card with its own run only, and the
    // same slot may come again in another run.
    if (runs_.empty() || (!runs_.back().cards.empty() && card.number <= runs_.back().cards.back().number))
        runs_.push_back({ReportRun::CARDS, lineno, {}});
    ReportRun &run = runs_.back();
    // all() is false for a run without cards, so the first card must be exempt or no run could
    // start with FUN=.
    if (!run.cards.empty() && run.all() != card.all)
        fail(lineno, std::string("a card line ") + (card.all ? "with" : "without") +
                     " FUN= among card lines " + (card.all ? "without" : "with") + " it: one run prints one kind");
    for (const ReportCard &c : run.cards)
        if (c.mech == card.mech && c.bus == card.bus && c.dev == card.dev && c.fn == card.fn)
            fail(lineno, card_slot(card) + " shown twice in one run");
    // This may move the run's cards in memory, so a reference from current_card() must not be kept
    // from one line to the next.
    run.cards.push_back(card);
}

// What only the whole of a card's lines shows: a dump of its length, a
// write with its read-back.
void ReportReader::check_runs() const
{
    for (const ReportRun &run : runs_)
        for (const ReportCard &card : run.cards) {
            // A card without rows passes, even in a dump run. Otherwise the count must be one of
            // the two lengths exactly, and a dump cut short between them fails.
            if (!card.rows.empty() && card.rows.size() != HEADER_ROWS && card.rows.size() != FULL_ROWS)
                fail(card.lineno, card_name(card) + " has " + counted(card.rows.size(), "dump row", "dump rows") +
                                  ": a header dump has " + std::to_string(HEADER_ROWS) + ", a full dump " +
                                  std::to_string(FULL_ROWS));
            // The error names the line of the first read, as the notice's own line number is not
            // kept.
            if (card.reg && card.reg->writing && !card.reg->after)
                fail(card.reg->lineno, "a write with no read-back after it");
        }
}

// The reference is to the reader's own list, which a later line() would change. The checks are
// made again at every call.
const std::vector<ReportRun> &ReportReader::runs() const
{
    check_runs();
    return runs_;
}
