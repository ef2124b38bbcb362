// zobrix on x86 Linux: the port instructions themselves, and the process
// entry that obtains the right to use them before the front end runs.
#include <sys/io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ZOBRIX.h"
#include "ports.h"

void port_out8(uint16_t port, uint8_t val)
{
    asm volatile("outb %0, %1" : : "a"(val), "Nd"(port));
}

uint8_t port_in8(uint16_t port)
{
    uint8_t val;
    asm volatile("inb %1, %0" : "=a"(val) : "Nd"(port));
    return val;
}

void port_out32(uint16_t port, uint32_t val)
{
    asm volatile("outl %0, %1" : : "a"(val), "Nd"(port));
}

uint32_t port_in32(uint16_t port)
{
    uint32_t val;
    asm volatile("inl %1, %0" : "=a"(val) : "Nd"(port));
    return val;
}

namespace {

// 0xCF8-0xCFF: CONFIG_ADDRESS/CONFIG_DATA and the mechanism #2 enable and
// forward registers; 0xC000-0xCFFF: the mechanism #2 window.
bool GetPortRights()
{
    return ioperm(0xCF8, 8, 1) == 0 && ioperm(0xC000, 0x1000, 1) == 0;
}

}  // namespace

int main(int ac, char *av[])
{
    if (!GetPortRights()) {
        fprintf(stderr, "zobrix: no access to I/O ports 0xCF8-0xCFF and 0xC000-0xCFFF (%s); "
                "it needs root or CAP_SYS_RAWIO, and a locked-down kernel refuses it\n",
                strerror(errno));
        return 1;
    }
    return ZobrixMain(ac, av);
}
