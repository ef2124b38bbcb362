// Memory outside the program's own 64 KiB segment, for the real-mode
// programs: DOS's environment block (dos.cpp), the BIOS data area (the
// boot image's console).
#pragma once
#include <cstdint>

// The byte at seg:off.
uint8_t FarByte(uint16_t seg, unsigned off);
