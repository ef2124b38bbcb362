// The session of the boot image, the same under every firmware: the
// greeting, the prompt, the line typed, and one run of the tool per line,
// whose standard output is shown and kept in ZOBRIX.TXT on the medium.
// The tool itself is the one ZOBRIX.COM and ZOBRIX.EFI run: its entry, its
// freestanding runtime, and the command line split as DOS splits a tail.
#include "session.h"

#include <cctype>

#include "ZOBRIX.h"
#include "command_tail.h"
#include "console.h"

namespace {

const char GREETING[] =
    "\r\n"
    "ZOBRIX boot image: lists and examines the PCI cards of this PC, with no\r\n"
    "operating system.  Each line typed here runs ZOBRIX once, the line as its\r\n"
    "arguments, as at the DOS prompt.  \"/A\" lists every function on every bus\r\n"
    "with its windows, and is safe on any PC; an empty line lists bus 0 under\r\n"
    "both mechanisms, and writes ports C000-CFFF on a PC without mechanism #2.\r\n"
    "Each run's report is appended to " REPORT_FILE " on this medium.\r\n"
    "\"restart\" restarts the PC.\r\n"
    "\r\n";
const char PROMPT[] = "zobrix> ";
const char MORE[] = "-- more --";
const char MORE_GONE[] = "\r          \r";
// Said around the firmware side's reason, which stays within one line.
const char MEDIUM_LOST[] = REPORT_FILE " cannot be written on this medium (";
const char MEDIUM_LOST_END[] = "):\r\nthe reports are shown, not kept.\r\n";
const char RESTART[] = "restart";

// DOS keeps 126 characters of a command tail, the CR after them.
const unsigned LINE_MAX = TAIL_MAX - 1;

// The standard output of the run, kept until it fills or the run ends,
// then appended to the report file in one piece: each append costs the
// BIOS path a dozen reads and writes of the medium besides the data, so a
// full dump of a board with a dozen cards is one append.
char kept[16384];
unsigned kept_len;
// Once the medium has refused a write, nothing more is tried: why is said
// once, the runs go on.
const char *medium_lost;
bool medium_said;
// Whether the first line has looked for the report file yet.
bool file_checked;

// Paging, for lines typed on the keyboard: text lines shown since the last
// pause.  A terminal on COM1 keeps its own scroll-back: it is never paused.
bool paging;
unsigned shown_lines;

template <unsigned N>
void Say(const char (&text)[N])
{
    boot_write(text, N - 1);
}

void SayMediumLost()
{
    if (medium_lost && !medium_said) {
        Say(MEDIUM_LOST);
        unsigned len = 0;
        while (medium_lost[len])
            len++;
        boot_write(medium_lost, len);
        Say(MEDIUM_LOST_END);
        medium_said = true;
    }
}

void Append(const char *bytes, unsigned len)
{
    if (!medium_lost)
        medium_lost = boot_append_report(bytes, len);
}

void SaveKept()
{
    if (kept_len)
        Append(kept, kept_len);
    kept_len = 0;
}

void Keep(const char *text, unsigned len)
{
    while (len) {
        if (kept_len == sizeof kept)
            SaveKept();
        unsigned n = sizeof kept - kept_len;
        n = len < n ? len : n;
        for (unsigned i = 0; i < n; i++)
            kept[kept_len + i] = text[i];
        kept_len += n;
        text += n;
        len -= n;
    }
}

// A full screen waits for a key before the next line pushes its first line
// off the top; the pause is only on the screen and leaves nothing there.
void PauseIfFull()
{
    if (!paging || shown_lines + 1 < boot_screen_rows())
        return;
    boot_write_screen(MORE, sizeof MORE - 1);
    bool from_com1;
    boot_read_char(&from_com1);
    boot_write_screen(MORE_GONE, sizeof MORE_GONE - 1);
    shown_lines = 0;
}

// Text shown line by line, so that a pause falls between two lines.
void Show(const char *text, unsigned len)
{
    while (len) {
        PauseIfFull();
        unsigned n = 0;
        while (n < len && text[n++] != '\n') {
        }
        boot_write(text, n);
        if (text[n - 1] == '\n')
            shown_lines++;
        text += n;
        len -= n;
    }
}

// Enter is CR on COM1 and on the keyboard; a terminal that sends LF, or
// CR LF, ends a line too, and the LF of a CR LF ends no second one.
bool after_cr;

unsigned ReadLine(char *line, bool *from_com1)
{
    unsigned len = 0;
    for (;;) {
        char c = boot_read_char(from_com1);
        bool lf_of_cr = c == '\n' && after_cr;
        after_cr = c == '\r';
        if (lf_of_cr)
            continue;
        if (c == '\r' || c == '\n') {
            Say("\r\n");
            return len;
        }
        if ((c == '\b' || c == 0x7F) && len) {
            len--;
            Say("\b \b");
        } else if (c >= ' ' && c < 0x7F && len < LINE_MAX) {
            line[len++] = c;
            boot_write(&c, 1);
        }
    }
}

bool IsRestart(int ac, char *av[])
{
    if (ac != 2)
        return false;
    const char *w = av[1];
    for (const char *r = RESTART; *r; r++, w++)
        if (tolower((unsigned char)*w) != *r)
            return false;
    return *w == '\0';
}

void Run(const char *line, unsigned len, bool from_com1)
{
    static char words[TAIL_MAX + 1];
    static char *av[ARGV_MAX];
    av[0] = const_cast<char *>(PROGRAM_NAME);
    int ac = SplitTail(line, len, words, av);
    if (IsRestart(ac, av))
        boot_restart();
    // The first run makes the report file, so that a medium that cannot
    // take it is said before the report, not after it.
    if (!file_checked) {
        file_checked = true;
        Append(line, 0);
        SayMediumLost();
    }
    paging = !from_com1;
    shown_lines = 0;
    ZobrixMain(ac, av);
    SaveKept();
    SayMediumLost();
}

}  // namespace

// The tool's standard output and standard error, which its runtime hands
// over with CR LF line ends: both shown, standard output kept.  Shown, the
// text is never lost, so the tool has no write error to report; a medium
// that refuses the report is said by the session, once.
bool console_write(int handle, const char *text, unsigned len)
{
    Show(text, len);
    if (handle == 1)
        Keep(text, len);
    return true;
}

void boot_session()
{
    Say(GREETING);
    for (;;) {
        static char line[LINE_MAX];
        Say(PROMPT);
        bool from_com1;
        unsigned len = ReadLine(line, &from_com1);
        Run(line, len, from_com1);
    }
}
