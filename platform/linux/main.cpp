// zobrix on x86 Linux: the process entry answers --help and --version, and
// obtains the right to use the configuration ports for a command line that
// will use them, before the front end runs.
#include <sys/io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ZOBRIX.h"
#include "config_ports.h"

namespace {

const char USAGE[] =
    "usage: zobrix [--all | /A] [n [r [d]]]\n"
    "       zobrix --help | -h | --version\n"
    "Lists the cards on bus 0 through the I/O ports, under configuration\n"
    "mechanisms #1 and #2. All numbers are hexadecimal, the card number n too.\n"
    "  (none)        every card's memory and I/O windows: each base address\n"
    "                register takes all ones, then its saved value again\n"
    "  FFFF, FFFE    every card's configuration header, or all 256 bytes\n"
    "  n r           register r of card n (r FFFF or FFFE: card n's dump)\n"
    "  n r d         writes d to register r of card n and reads it back\n"
    "  --all, /A     the whole machine instead: every function of every bus\n"
    "                the bridges lead to, numbered in that order; mechanism #2\n"
    "                only where #1 finds none; windows sized by header type\n"
    "                with the function's decoding off\n"
    "It writes to live hardware and needs root or CAP_SYS_RAWIO.\n"
    "See zobrix(1); zobrix-sim(1) runs it on a simulated PC.\n";

const unsigned long REGISTERS_FIRST = CONFIG_ADDRESS;  // 0xCF8-0xCFF: both mechanisms' registers
const unsigned long REGISTERS_COUNT = CONFIG_DATA + 4 - CONFIG_ADDRESS;
const unsigned long WINDOW_COUNT = WINDOW_LAST - WINDOW_FIRST + 1;

// Messages reach stderr a whole line at a time, so that two runs sharing a
// terminal or a log do not tear each other's lines.
char stderr_line[1 << 16];

bool GetPortRights()
{
    return ioperm(REGISTERS_FIRST, REGISTERS_COUNT, 1) == 0 &&
           ioperm(WINDOW_FIRST, WINDOW_COUNT, 1) == 0;
}

// What stands between the user and the ports.  A kernel built without
// ioperm (CONFIG_X86_IOPL_IOPERM off, as on some virtual machines) answers
// ENOSYS to root too: there no rights help.
const char *PortsWithheld(int error)
{
    if (error == ENOSYS)
        return "this kernel gives no program port access, not even root's";
    return "it needs root or CAP_SYS_RAWIO, and a locked-down kernel refuses it";
}

// --help and --version: text on stdout, exit status 0, or 1 where stdout
// did not take it.
int Answer(const char *text, const char *prog)
{
    fputs(text, stdout);
    return ReportWritten(prog) ? 0 : 1;
}

}  // namespace

int main(int ac, char *av[])
{
    setvbuf(stderr, stderr_line, _IOLBF, sizeof stderr_line);
    // A reader that went away (zobrix FFFE | head) ends the program quietly,
    // at the latest when a register it sized is back, even where the caller
    // ignored SIGPIPE: the report is unread, not lost.
    signal(SIGPIPE, SIG_DFL);
    if (ac >= 2 && (strcmp(av[1], "--help") == 0 || strcmp(av[1], "-h") == 0))
        return Answer(USAGE, av[0]);
    if (ac >= 2 && strcmp(av[1], "--version") == 0)
        return Answer("zobrix " ZOBRIX_VERSION "\n", av[0]);
    if (ac >= 2 && strcmp(av[1], "--all") == 0)
        av[1] = const_cast<char *>(WHOLE_SWITCH);
    // Refused arguments are refused with no port: the front end touches
    // none for them.
    if (!ArgumentsRefused(ac, av) && !GetPortRights()) {
        int error = errno;
        PrintEscaped(stderr, BaseName(av[0]));
        fprintf(stderr, ": no access to I/O ports 0x%lX-0x%lX and 0x%X-0x%X (%s); %s\n",
                REGISTERS_FIRST, REGISTERS_FIRST + REGISTERS_COUNT - 1, WINDOW_FIRST,
                WINDOW_LAST, strerror(error), PortsWithheld(error));
        return 1;
    }
    return ZobrixMain(ac, av);
}
