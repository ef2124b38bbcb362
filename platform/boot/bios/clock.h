// The PC's real-time clock, as the BIOS reads it (clock.cpp).
#pragma once
#include <stdint.h>

struct ClockTime {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
};

// The date and time now; false where the clock does not answer.
bool read_clock(ClockTime *now);
