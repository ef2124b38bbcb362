// zobrix on x86 Linux: the port operations, and the process entry that
// obtains the right to use them before the front end runs.
//
// The window listing sizes a register by writing all ones into it and
// then writing its saved value back. A signal that ended or stopped the
// process in between would leave the card decoding at all ones. So the
// port operations hold every signal that can be held from each
// configuration write to the end of its access (mechanism #2 writes a
// register as four bytes, and none may be left half written), and after a
// write of all ones on to the end of the access that writes the same
// register again. A signal that came meanwhile takes effect when the hold
// ends, or when the front end returns if nothing writes the register
// again (`zobrix n r FFFFFFFF`).
#include <sys/io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "../x86_io.h"
#include "ZOBRIX.h"
#include "ports.h"

namespace {

const uint16_t CONFIG_ADDRESS = 0xCF8;  // mechanism #1; mechanism #2's enable register
const uint16_t CONFIG_DATA = 0xCFC;     // mechanism #1
const uint16_t FORWARD_REG = 0xCFA;     // mechanism #2: the bus
const uint16_t WINDOW_FIRST = 0xC000;   // mechanism #2's configuration window
const uint16_t WINDOW_LAST = 0xCFFF;

// A register as the ports name it: under mechanism #1 the CONFIG_ADDRESS
// value (enable bit 31 set), under mechanism #2 the bus and the window port
// (bit 31 clear). An access runs from one write to 0xCF8 to the next, and
// the register it writes is the one its first data write names.
uint32_t config_address;
uint8_t forward_bus;
bool access_writes;
uint32_t access_register;
bool access_all_ones;

// The register an earlier access left at all ones. The tool puts each
// register back before it writes another one.
bool awaiting_restore;
uint32_t sized_register;

bool signals_held;
sigset_t mask_before;

void HoldSignals()
{
    if (signals_held)
        return;
    // Every signal that can be held: those that end or stop the process by
    // default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN,
    // SIGTTOU, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,
    // SIGPROF, SIGPWR, SIGIO, the real-time signals, ...) and the few that
    // do nothing by default and lose nothing by waiting. The kernel never
    // holds SIGKILL or SIGSTOP.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &mask_before);
    signals_held = true;
}

// Pending signals are delivered here, with their usual effect.
void ReleaseSignals()
{
    if (!signals_held)
        return;
    signals_held = false;
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

void ConfigWrite(uint32_t reg, bool all_ones)
{
    HoldSignals();
    if (!access_writes) {
        access_writes = true;
        access_register = reg;
        access_all_ones = all_ones;
    } else {
        access_all_ones = access_all_ones && all_ones;
    }
}

void AccessEnds()
{
    if (access_writes) {
        if (awaiting_restore && access_register == sized_register) {
            awaiting_restore = false;
        } else if (access_all_ones && !awaiting_restore) {
            awaiting_restore = true;
            sized_register = access_register;
        }
        access_writes = false;
    }
    if (!awaiting_restore)
        ReleaseSignals();
}

// 0xCF8-0xCFF: CONFIG_ADDRESS/CONFIG_DATA and the mechanism #2 enable and
// forward registers; 0xC000-0xCFFF: the mechanism #2 window.
bool GetPortRights()
{
    return ioperm(0xCF8, 8, 1) == 0 && ioperm(0xC000, 0x1000, 1) == 0;
}

}  // namespace

void port_out8(uint16_t port, uint8_t val)
{
    if (port >= WINDOW_FIRST && port <= WINDOW_LAST)
        ConfigWrite(uint32_t(forward_bus) << 16 | port, val == 0xFF);
    x86_outb(port, val);
    if (port == CONFIG_ADDRESS)
        AccessEnds();
    else if (port == FORWARD_REG)
        forward_bus = val;
}

uint8_t port_in8(uint16_t port)
{
    return x86_inb(port);
}

void port_out32(uint16_t port, uint32_t val)
{
    if (port == CONFIG_DATA)
        ConfigWrite(config_address, val == 0xFFFFFFFF);
    x86_outl(port, val);
    if (port == CONFIG_ADDRESS) {
        AccessEnds();
        config_address = val;
    }
}

uint32_t port_in32(uint16_t port)
{
    return x86_inl(port);
}

int main(int ac, char *av[])
{
    if (!GetPortRights()) {
        fprintf(stderr, "zobrix: no access to I/O ports 0xCF8-0xCFF and 0xC000-0xCFFF (%s); "
                "it needs root or CAP_SYS_RAWIO, and a locked-down kernel refuses it\n",
                strerror(errno));
        return 1;
    }
    int status = ZobrixMain(ac, av);
    ReleaseSignals();
    return status;
}
