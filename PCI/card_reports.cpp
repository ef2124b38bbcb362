#include "card_reports.h"

#include <cstdio>

#include "config_access.h"
#include "config_regs.h"
#include "ports.h"

namespace {

void PrintLine(const char *label, uint32_t base, uint32_t size)
{
    printf("            -->>%7s BASE=%08lX SIZE=%08lX\n", label, (unsigned long)base,
           (unsigned long)size);
}

// Read, write all ones, read back, restore: the bits that took the ones
// are the address bits of the window.
//
// While the register holds all ones the card decodes its window at the
// top of the address space, not where the firmware put it, and decoding
// stays on.  If the card is the display, the disk controller or the
// network card that our output goes through, a line printed now would
// reach a card that no longer answers where it is expected, and a write
// to a pipe or a terminal may wait as long as its reader likes, with the
// card left so.  So nothing is printed until the saved value is back, and
// nothing from outside may end the program in between.
void SizeRegister(uint16_t reg, uint16_t bus, uint16_t dev, uint16_t m)
{
    uint32_t data = read_dw(reg, bus, dev, m);
    port_hold();
    write_dw(reg, 0xFFFFFFFF, bus, dev, m);
    uint32_t val = read_dw(reg, bus, dev, m);
    write_dw(reg, data, bus, dev, m);
    port_release();
    PrintWindow(reg, data, val);
}

}  // namespace

void PrintWindow(uint16_t reg, uint32_t data, uint32_t val)
{
    if (val == 0)
        return;  // not implemented
    uint32_t val0 = ~val;
    if (reg != ROM_REG && (val & 1)) {
        // Only the low 16 bits count: many I/O decoders wire the upper half to 0.
        PrintLine("I/O", data & 0xFFFFFFFC, (val0 & 0x0000FFFC) + 4);
        return;
    }
    PrintLine(reg == ROM_REG ? "BIOS" : "MEMORY", data & 0xFFFFFFF0, (val0 & 0xFFFFFFF0) + 0x10);
}

void DisplayWindow(uint16_t bus, uint16_t dev, uint16_t m)
{
    for (uint16_t reg = BAR0_REG; reg < BAR0_REG + 4 * PLAIN_BARS; reg += 4)
        SizeRegister(reg, bus, dev, m);
    SizeRegister(ROM_REG, bus, dev, m);
}

void DisplayRegisters(uint16_t bus, uint16_t dev, uint16_t m, uint16_t val)
{
    uint16_t regmax = val == 0xFFFF ? HEADER_SIZE - 1 : CONFIG_SPACE_SIZE - 1;
    for (uint16_t reg = 0; reg < regmax; reg += 4) {
        uint32_t data = read_dw(reg, bus, dev, m);
        printf("\t[%02X] = 0x%08lX\n", reg, (unsigned long)data);
    }
}
