// The lines of a machine file or a report as the readers get them: what
// editors, screens and the UEFI shell do to text is not text, and a line
// is read only so far.
#include <gtest/gtest.h>

#include <sstream>

#include "default_machine.h"
#include "machine_file_check.h"
#include "report_fixture.h"
#include "sim_fixture.h"

namespace {

// A line that never ends: text, then 'a' after 'a', served 4 KiB at a
// time up to 64 MiB, so that a loader that waits for the line end stops too.
class EndlessLine : public std::streambuf {
public:
    explicit EndlessLine(std::string start) : chunk_(std::move(start)) {}
    size_t served = 0;

private:
    int_type underflow() override
    {
        if (served >= (64u << 20))
            return traits_type::eof();
        if (served > 0)
            chunk_.assign(4096, 'a');
        setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        served += chunk_.size();
        return traits_type::to_int_type(chunk_[0]);
    }

    std::string chunk_;
};

// What editors and screens do to text: a UTF-8 byte-order mark, blanks at
// line ends, lines padded to 80 columns with CR LF, as a copy of a screen
// gives them.  A report and a capture load as the text they hold.
TEST(LineSource, ByteOrderMarkAndBlanksAtLineEndsAreNotText)
{
    Machine pc = parse(default_machine_text);
    std::vector<std::string> runs = session(pc, {{"FFFE"}, {}});
    auto screen = [](const std::string &text) {
        std::string out = "\xEF\xBB\xBF";
        for (const std::string &line : lines(text))
            out += line + std::string(line.size() < 80 ? 80 - line.size() : 2, ' ') + "\r\n";
        return out;
    };
    auto trailing = [](const std::string &text) {
        std::string out = "\xEF\xBB\xBF";
        for (const std::string &line : lines(text))
            out += line + " \t \n";
        return out;
    };
    for (const std::string &text : {runs[0] + runs[1], std::string(default_machine_text)}) {
        std::string plain_warnings;
        Machine plain = parse(text, &plain_warnings);
        for (const std::string &changed : {screen(text), trailing(text)}) {
            std::string warnings;
            Machine m = parse(changed, &warnings);
            EXPECT_TRUE(machine_file_check::same(m, plain)) << changed;
            EXPECT_EQ(warnings, plain_warnings);
        }
    }
}

// The UEFI shell's > writes what ZOBRIX.EFI prints as UCS-2 with CR LF.
TEST(LineSource, AReportInUcs2LoadsAsItsAscii)
{
    const uint32_t ID = 0x10001042;
    std::string ascii = card(1, 1, 4, ID) + header(ID, {{0x10, 0xE001}}) + card(1, 1, 4, ID) +
                        "            -->>    I/O BASE=0000E000 SIZE=00000020\n";
    std::string ucs2 = "\xFF\xFE";
    for (char c : ascii) {
        if (c == '\n')
            ucs2 += std::string("\r\0", 2);
        ucs2 += std::string{c, '\0'};
    }
    std::string warnings;
    Machine m = parse(ucs2, &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(run(m, {"FFFF"}), card(1, 1, 4, ID) + header(ID, {{0x10, 0xE001}}));
    EXPECT_EQ(run(m), card(1, 1, 4, ID) + "            -->>    I/O BASE=0000E000 SIZE=00000020\n");
    // A character beyond ASCII, such as U+0662 (an Arabic-Indic two), is no
    // hex digit of the ID.
    std::string line = card(1, 1, 4, ID);
    std::string wide = "\xFF\xFE";
    for (char c : line.substr(0, line.size() - 2))
        wide += std::string{c, '\0'};
    EXPECT_EQ(refusal(wide + std::string("\x62\x06\n\0", 4)),
              "m.pci:1: not a card line as the tool prints it");
}

TEST(LineSource, ALineWithNoEndIsRefusedAfterABoundedRead)
{
    EndlessLine input("# a comment\n" + DEV);
    std::istream in(&input);
    EXPECT_EQ(refusal(in), "m.pci:3: line longer than 4096 characters");
    // The first two lines, 4098 characters of the third, and the rest of
    // the chunk that held the last of them.
    EXPECT_LE(input.served, 3 * 4096u);
}

}  // namespace

namespace {

// A count of one is said in the singular, wherever a warning counts.
TEST(LineSource, CountsOfOneAreSaidInTheSingular)
{
    std::string junk = "mechanisms 1\n";
    for (int i = 0; i < 6; i++)
        junk += "junk\n";
    struct Case {
        std::string text, said;
    } cases[] = {
        {junk, "m.pci: 1 more skipped line lspci does not write, like the 5 above\n"},
        {junk + "junk\n", "m.pci: 2 more skipped lines lspci does not write, like the 5 above\n"},
        {"CARD #1  :  METHOD=1 BUS=00 DEV=00 ID=12378086\nCARD #2  :  METHOD=1 BUS=00 DEV=01 ID=70008086\n",
         "m.pci:1: CARD #1 (METHOD=1 DEV=00) and 1 other card have no dump: "},
    };
    for (const Case &c : cases) {
        std::string warnings;
        parse(c.text, &warnings);
        EXPECT_NE(warnings.find(c.said), std::string::npos) << warnings;
    }
}

}  // namespace
