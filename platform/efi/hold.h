// The hold of the UEFI programs (ports.h) raises the task priority through
// the boot services: each program's entry hands them over before the tool
// runs.
#pragma once
#include "uefi.h"

void hold_attach(EFI_BOOT_SERVICES *services);
