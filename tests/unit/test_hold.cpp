// zobrix's hold on Linux (platform/linux/hold.cpp): the signal mask, with
// holds nested.
#include <gtest/gtest.h>

#include <csignal>

#include "ports.h"

namespace {

volatile sig_atomic_t delivered;

void Caught(int)
{
    delivered = 1;
}

bool Pending(int sig)
{
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, sig);
}

// A signal that comes in a hold waits for the outermost release, and the
// mask is then the one before the first hold: a hold inside a hold (a
// mechanism #2 dword inside a sizing) neither lets it through early nor
// keeps it held after.
TEST(Hold, NestedHoldsLetGoAtTheOutermostRelease)
{
    struct sigaction act = {}, old = {};
    act.sa_handler = Caught;
    sigaction(SIGUSR1, &act, &old);
    delivered = 0;
    port_hold();
    port_hold();
    raise(SIGUSR1);
    port_release();
    EXPECT_FALSE(delivered) << "delivered at the inner release";
    EXPECT_TRUE(Pending(SIGUSR1));
    port_release();
    EXPECT_TRUE(delivered) << "still held after the outermost release";
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGUSR1));
    sigaction(SIGUSR1, &old, nullptr);
}

}  // namespace
