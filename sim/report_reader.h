// A report's lines read into runs: what each command line printed, card by
// card, as the tool prints it.  A line the tool does not print, or prints
// elsewhere, is a MachineFileError.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_source.h"
#include "text_fields.h"

struct ReportWindow {
    enum Kind { IO, MEMORY, ROM } kind;
    uint32_t base, size;
    unsigned lineno;
};

struct DumpRow {
    uint32_t val;
    unsigned lineno;
};

// The register read of a run's selected card and, where the run wrote the
// register, the read-back after the write.  The value written is not
// printed.
struct ReportRegister {
    unsigned reg;
    uint32_t before;
    unsigned lineno;
    bool writing = false;
    std::optional<uint32_t> after;
    unsigned after_lineno = 0;
};

// A card line of the whole-machine run (/A) names the bus and function
// too; the Parts' card line is bus 00, function 0.
struct ReportCard {
    unsigned number, mech, bus, dev, fn;
    bool all;  // printed with FUN=
    uint32_t id;
    unsigned lineno;  // of the card line
    std::string text;  // the card line itself
    std::vector<DumpRow> rows;  // from offset 0
    std::vector<ReportWindow> windows;
    std::optional<ReportRegister> reg;
    // A bridge the whole-machine scan did not follow: the secondary bus
    // its line names.
    std::optional<unsigned> unfollowed;
};

// What one command line printed: the card lines and, by the command, dump
// rows, window lines or register lines.  A run of card lines alone may be
// any command (a window listing of cards with no window among them).  The
// cards of a run are all of the whole-machine run, or none.
struct ReportRun {
    enum Kind { CARDS, DUMP, LISTING, REGISTER } kind;
    unsigned lineno;
    std::vector<ReportCard> cards;
    bool all() const { return !cards.empty() && cards.front().all; }
};

// A line that only a report starts with: the banner, a usage line or a
// card line; or DOS's end-of-file mark.  No line of a machine file looks
// like one.
bool is_report_line(std::string_view text);

// Takes a report line by line, the lines' ends removed.
class ReportReader {
public:
    explicit ReportReader(const LineSource &lines) : lines_(lines) {}

    void line(std::string_view text, unsigned lineno);
    // The runs, once the last line is in: what only the whole of a card's
    // lines shows is checked first.
    const std::vector<ReportRun> &runs() const;

private:
    [[noreturn]] void fail(unsigned lineno, const std::string &what) const;
    ReportCard &current_card(unsigned lineno, const char *what, ReportRun::Kind kind);
    void card_line(std::string_view text, unsigned lineno);
    void register_line(unsigned reg, uint32_t val, unsigned lineno);
    void writing_line(unsigned lineno);
    void unfollowed_line(unsigned secondary, unsigned lineno);
    void check_runs() const;

    const LineSource &lines_;
    std::vector<ReportRun> runs_;
};

// "CARD #1 (METHOD=1 DEV=00)", or "CARD #4 (METHOD=1 BUS=01 DEV=00 FUN=0)"
// from a whole-machine run: the card as messages name it.
std::string card_name(const ReportCard &card);
// "METHOD=1 DEV=00": where the card was found, as its card line says.
std::string card_slot(const ReportCard &card);
