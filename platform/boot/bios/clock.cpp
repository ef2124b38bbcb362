// The real-time clock through INT 1Ah: 02h the time, 04h the date, both in
// BCD.  A PC whose clock has stopped (a flat battery) answers with the
// carry flag set.
#include "clock.h"

#include "bios.h"

namespace {

const uint8_t READ_TIME = 0x02, READ_DATE = 0x04;

uint8_t FromBcd(uint32_t b)
{
    return uint8_t((b >> 4 & 0xF) * 10 + (b & 0xF));
}

}  // namespace

bool read_clock(ClockTime *now)
{
    BiosRegs t = {}, d = {};
    t.eax = READ_TIME << 8;
    d.eax = READ_DATE << 8;
    bios_int(0x1A, &t);
    bios_int(0x1A, &d);
    if ((t.flags | d.flags) & CARRY_FLAG)
        return false;
    // CH CL = century and year, DH DL = month and day; CH CL DH = hours,
    // minutes and seconds.
    *now = {uint16_t(FromBcd(d.ecx >> 8) * 100 + FromBcd(d.ecx)), FromBcd(d.edx >> 8),
            FromBcd(d.edx), FromBcd(t.ecx >> 8), FromBcd(t.ecx), FromBcd(t.edx >> 8)};
    return true;
}
