// The tool's own report as a machine: what it printed on a PC with FFFE
// (the full dump, or with FFFF the header alone) and, before or after it,
// with no arguments (the window listing), with or without the banner and
// usage lines.  Each card's dump rows give its configuration bytes, its
// window lines the writable bits of the registers the listing sized.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host_bridge.h"

// A line that only a report starts with: the banner, a usage line or a
// card line; or DOS's end-of-file mark.  No line of a machine file looks
// like one.
bool is_report_line(std::string_view text);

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

// Takes a report line by line, the lines' ends removed.  What the
// simulated PC cannot be is left out and named in warnings, with
// "FILE:LINE:"; a line that is no report line is a MachineFileError.
class ReportLoader {
public:
    ReportLoader(const std::string &name, std::ostream &warnings) : name_(name), warnings_(warnings) {}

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

    std::string name_;
    std::ostream &warnings_;
    std::vector<ReportRun> runs_;
};
