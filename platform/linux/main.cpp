// zobrix on x86 Linux: the process entry obtains the right to use the
// configuration ports before the front end runs.
#include <sys/io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ZOBRIX.h"
#include "config_ports.h"

namespace {

const unsigned long REGISTERS_FIRST = CONFIG_ADDRESS;  // 0xCF8-0xCFF: both mechanisms' registers
const unsigned long REGISTERS_COUNT = CONFIG_DATA + 4 - CONFIG_ADDRESS;
const unsigned long WINDOW_COUNT = WINDOW_LAST - WINDOW_FIRST + 1;

bool GetPortRights()
{
    return ioperm(REGISTERS_FIRST, REGISTERS_COUNT, 1) == 0 &&
           ioperm(WINDOW_FIRST, WINDOW_COUNT, 1) == 0;
}

}  // namespace

int main(int ac, char *av[])
{
    if (!GetPortRights()) {
        int error = errno;
        PrintEscaped(stderr, BaseName(av[0]));
        fprintf(stderr, ": no access to I/O ports 0x%lX-0x%lX and 0x%X-0x%X (%s); "
                "it needs root or CAP_SYS_RAWIO, and a locked-down kernel refuses it\n",
                REGISTERS_FIRST, REGISTERS_FIRST + REGISTERS_COUNT - 1, WINDOW_FIRST,
                WINDOW_LAST, strerror(error));
        return 1;
    }
    // A reader that went away (zobrix FFFE | head) ends the program quietly,
    // at the latest when a register it sized is back, even where the caller
    // ignored SIGPIPE: the report is unread, not lost.
    signal(SIGPIPE, SIG_DFL);
    return ZobrixMain(ac, av);
}
