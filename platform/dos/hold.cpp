// The hold of the real-mode programs, ZOBRIX.COM and the boot image's BIOS
// path: the processor's interrupt flag.  Nothing ends them from outside
// (DOS looks for Ctrl-C only inside its own calls, and none is made in a
// hold), but the timer, the keyboard and whatever a resident driver hooks
// run at any instruction, and one that reaches the card being sized would
// find it at all ones.  The flags are put back as they were, so a hold
// under a caller that had interrupts off leaves them off.
#include "ports.h"

namespace {

// The flags before the outermost hold, and how deep the holds are.
uint16_t flags_before;
unsigned depth;

}  // namespace

void port_hold()
{
    if (depth++)
        return;
    uint16_t flags;
    asm volatile("pushfw\n\tcli\n\tpopw %0" : "=r"(flags) : : "memory");
    flags_before = flags;
}

void port_release()
{
    if (--depth)
        return;
    asm volatile("pushw %0\n\tpopfw" : : "r"(flags_before) : "memory", "cc");
}
