// zobrix on x86 Linux: the hold is the signal mask.
#include <csignal>

#include "ports.h"

namespace {

// The mask before the outermost hold, and how deep the holds are.
sigset_t mask_before;
unsigned depth;

}  // namespace

// Every signal that can be held: those that end or stop the process by
// default (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN,
// SIGTTOU, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM,
// SIGPROF, SIGPWR, SIGIO, the real-time signals, ...) and the few that do
// nothing by default and lose nothing by waiting.  The kernel never holds
// SIGKILL or SIGSTOP.
void port_hold()
{
    if (depth++)
        return;
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &mask_before);
}

// A signal that came meanwhile is delivered at the outermost release,
// with its usual effect.
void port_release()
{
    if (--depth)
        return;
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}
