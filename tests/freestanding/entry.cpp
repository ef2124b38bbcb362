// The tool's run as DOS and UEFI make it, on the freestanding runtime: the
// front end, then what standard output still holds goes to the console.
#include <cstdio>

#include "ZOBRIX.h"

int FreestandingMain(int ac, char *av[])
{
    int status = ZobrixMain(ac, av);
    fflush(stdout);
    return status;
}
