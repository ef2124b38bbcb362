// Through FS, which the compiled code never uses, so that no segment
// register the code relies on changes.
#include "far_memory.h"

uint8_t FarByte(uint16_t seg, unsigned off)
{
    uint8_t c;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0" : "=q"(c) : "r"(seg), "r"(off));
    return c;
}
