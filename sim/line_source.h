// The lines of a machine file or a report, one at a time, and what is said
// about them: warnings and refusals as "FILE:LINE: what".
#pragma once
#include <array>
#include <cstddef>
#include <istream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "file_error.h"

class LineSource {
public:
    static const size_t MAX_LINE = 4096;

    // A text that starts with UCS-2's byte-order mark, as the UEFI shell's >
    // writes, is read as the ASCII it holds.
    LineSource(std::istream &in, const std::string &name, std::ostream &warnings);

    // The next line, without its end (LF or CR LF) and the blanks at its
    // end, into text (the first without UTF-8's byte-order mark); false at
    // the end.  A line longer than a capture or report ever holds, and a
    // read error, are a MachineFileError.
    bool next(std::string &text);
    unsigned line() const { return lineno_; }  // of the line next gave last

    // A control character other than a tab is binary, not text.
    void refuse_control_characters(std::string_view text) const;

    // A refusal first writes the counts of warnings held back.
    [[noreturn]] void fail(const std::string &what) const { fail_at(lineno_, what); }
    [[noreturn]] void fail_at(unsigned line, const std::string &what) const;
    // Line 0, here and in fail_at: of the file as a whole.
    void warn(unsigned line, const std::string &what) const;
    // A damaged file can give one warning of a kind per line: the first
    // few of each kind are written, then one line at the end counts the
    // rest.  Whether this warning of kind is one to write; kind says what
    // one and more of them are in that line ("skipped line lspci does not
    // write", "skipped lines lspci does not write").
    struct Kind {
        const char *one, *many;
    };
    bool to_name(const Kind &kind) const;
    void warn_of(const Kind &kind, unsigned line, const std::string &what) const
    {
        if (to_name(kind))
            warn(line, what);
    }
    // Writes the count of each kind held back.
    void end_warnings() const;

private:
    std::istream *in_;
    // The line, a CR and getline's terminating NUL: no more is ever held.
    std::array<char, MAX_LINE + 2> buf_;
    std::optional<std::istringstream> ascii_;  // a UCS-2 text, made ASCII
    std::string name_;
    std::ostream &warnings_;
    unsigned lineno_ = 0;
    struct Held {
        const char *one;
        unsigned count;  // warnings of the kind so far
    };
    mutable std::map<std::string, Held, std::less<>> counts_;  // by the words for more than one
};
