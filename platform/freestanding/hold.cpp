// The hold of a program with no operating system around it.
#include "ports.h"

// Nothing ends a DOS or UEFI program from outside while a register is
// held: DOS looks for Ctrl-C only inside its own calls, and the program
// makes none then; the UEFI shell's Ctrl-C sets a flag that only an
// application that asks for it sees, and this one never asks.
void port_hold() {}

void port_release() {}
