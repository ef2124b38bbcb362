// The hold of ZOBRIX.EFI and BOOTX64.EFI: the highest task priority level.
// UEFI runs no threads, but its timer interrupt runs the firmware's timer
// events (a USB keyboard's polling of its controller, a network driver's
// receive, a disk's timeout) at any instruction of the application; at
// TPL_HIGH_LEVEL the firmware holds the interrupts and every event waits,
// so none comes upon a card whose window is being sized.  The shell's
// Ctrl-C only sets a flag that this program never asks for.
#include "hold.h"

#include "ports.h"

namespace {

EFI_BOOT_SERVICES *boot_services;
// The level before the outermost hold, and how deep the holds are.
EFI_TPL level_before;
unsigned depth;

}  // namespace

void hold_attach(EFI_BOOT_SERVICES *services)
{
    boot_services = services;
}

void port_hold()
{
    if (depth++)
        return;
    level_before = boot_services->RaiseTPL(TPL_HIGH_LEVEL);
}

void port_release()
{
    if (--depth)
        return;
    boot_services->RestoreTPL(level_before);
}
