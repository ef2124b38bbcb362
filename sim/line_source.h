// The lines of a machine file or a report, one at a time, and what is said
// about them: warnings and refusals as "FILE:LINE: what".
#pragma once
#include <istream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "file_error.h"

class LineSource {
public:
    // A text that starts with UCS-2's byte-order mark, as the UEFI shell's >
    // writes, is read as the ASCII it holds.
    LineSource(std::istream &in, const std::string &name, std::ostream &warnings);

    // The next line, without its end (LF or CR LF), into text; false at
    // the end.  A line longer than a capture or report ever holds, and a
    // read error, are a MachineFileError.
    bool next(std::string &text);
    unsigned line() const { return lineno_; }  // of the line next gave last

    // A control character other than a tab is binary, not text.
    void refuse_control_characters(std::string_view text) const;

    [[noreturn]] void fail(const std::string &what) const { fail_at(lineno_, what); }
    [[noreturn]] void fail_at(unsigned line, const std::string &what) const;
    // Line 0: of the file as a whole.
    void warn(unsigned line, const std::string &what) const;

private:
    std::istream *in_;
    std::optional<std::istringstream> ascii_;  // a UCS-2 text, made ASCII
    std::string name_;
    std::ostream &warnings_;
    unsigned lineno_ = 0;
};
