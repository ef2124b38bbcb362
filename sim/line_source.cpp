#include "line_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text_fields.h"

namespace {

const unsigned NAMED_OF_A_KIND = 5;
// What the UEFI shell's > writes first: the byte-order mark of UCS-2,
// little-endian (>a writes ASCII).
const unsigned char UCS2_MARK[] = {0xFF, 0xFE};
// What editors on Windows put before UTF-8 text.
const char UTF8_MARK[] = "\xEF\xBB\xBF";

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

// "NAME: read error: the system's error", which the failed read left.
MachineFileError read_error(const std::string &name)
{
    return MachineFileError(name + ": read error: " + strerror(errno));
}

}  // namespace

LineSource::LineSource(std::istream &in, const std::string &name, std::ostream &warnings)
    : in_(&in), name_(name), warnings_(warnings)
{
    if (!take_ucs2_mark(in))
        return;
    ascii_.emplace(ascii_of_ucs2(in));
    if (in.bad())
        throw read_error(name_);
    in_ = &*ascii_;
}

// No more than MAX_LINE characters and a CR are ever held: a longer line is
// refused as soon as its next character arrives, whatever follows it, or if
// nothing ever does.
bool LineSource::next(std::string &text)
{
    std::istream &in = *in_;
    in.getline(buf_.data(), std::streamsize(buf_.size()));
    size_t got = size_t(in.gcount());  // the line end included
    if (in.bad())
        throw read_error(name_);
    if (got == 0 && in.fail())
        return false;
    lineno_++;
    bool full = in.fail() && !in.eof();  // the buffer filled before the line ended
    text.assign(buf_.data(), got - (full || in.eof() ? 0 : 1));
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    // A copy of a screen pads each line with blanks to its width, and
    // editors leave blanks at line ends: none of them is text.
    while (!text.empty() && is_blank(text.back()))
        text.pop_back();
    if (lineno_ == 1 && starts_with(text, UTF8_MARK))
        text.erase(0, sizeof UTF8_MARK - 1);
    if (full || text.size() > MAX_LINE)
        fail("line longer than " + std::to_string(MAX_LINE) + " characters");
    return true;
}

void LineSource::refuse_control_characters(std::string_view text) const
{
    for (char c : text)
        if ((unsigned char)c < 0x20 && c != '\t')
            fail("control character 0x" + hex_text((unsigned char)c, 2) + ": not a text line");
}

void LineSource::fail_at(unsigned line, const std::string &what) const
{
    end_warnings();
    throw MachineFileError(name_ + (line ? ":" + std::to_string(line) : "") + ": " + what);
}

void LineSource::warn(unsigned line, const std::string &what) const
{
    warnings_ << name_;
    if (line)
        warnings_ << ":" << line;
    warnings_ << ": " << what << "\n";
}

bool LineSource::to_name(const Kind &kind) const
{
    // Looked up by the text itself: a flood of one kind costs no string per line.
    auto it = counts_.find(std::string_view(kind.many));
    if (it == counts_.end())
        it = counts_.emplace(kind.many, Held{kind.one, 0}).first;
    return ++it->second.count <= NAMED_OF_A_KIND;
}

void LineSource::end_warnings() const
{
    for (const auto &[many, held] : counts_)
        if (held.count > NAMED_OF_A_KIND)
            warn(0, counted(held.count - NAMED_OF_A_KIND, std::string("more ") + held.one, "more " + many) +
                        ", like the " + std::to_string(NAMED_OF_A_KIND) + " above");
    counts_.clear();
}
