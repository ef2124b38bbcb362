// The tool's run as DOS and UEFI make it, on the freestanding runtime: the
// front end, whose end flushes standard output to the console.
#include "ZOBRIX.h"

int FreestandingMain(int ac, char *av[])
{
    return ZobrixMain(ac, av);
}
