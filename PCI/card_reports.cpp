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

// Write all ones, read back, restore the saved value data: the bits that
// took the ones are the address bits of the window.  Returns the read-back.
uint32_t ReadBack(uint16_t reg, uint32_t data, uint16_t bus, uint16_t dev, uint16_t m, uint16_t fn)
{
    write_dw(reg, 0xFFFFFFFF, bus, dev, m, fn);
    uint32_t val = read_dw(reg, bus, dev, m, fn);
    write_dw(reg, data, bus, dev, m, fn);
    return val;
}

// Read, then the read-back of all ones.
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
    uint32_t val = ReadBack(reg, data, bus, dev, m, 0);
    port_release();
    PrintWindow(reg, data, val);
}

// The registers of a header layout that hold a window, in the order they
// are sized; their count, 0 for a layout that is not known.  A bridge's
// bus numbers and forwarding windows are no such registers: all ones in
// them would open the bridge to every address and bus.
unsigned WindowRegisters(uint16_t layout, uint16_t regs[PLAIN_BARS + 1])
{
    const uint16_t bars[] = {PLAIN_BARS, BRIDGE_BARS, CARDBUS_BARS};
    const uint16_t roms[] = {ROM_REG, BRIDGE_ROM_REG, 0};
    if (layout > CARDBUS_HEADER)
        return 0;
    unsigned n = 0;
    for (; n < bars[layout]; n++)
        regs[n] = uint16_t(BAR0_REG + 4 * n);
    if (roms[layout])
        regs[n++] = roms[layout];
    return n;
}

}  // namespace

void PrintWindow(uint16_t reg, uint32_t data, uint32_t val)
{
    if (val == 0)
        return;  // not implemented
    uint32_t val0 = ~val;
    bool rom = reg == ROM_REG || reg == BRIDGE_ROM_REG;
    if (!rom && (val & 1)) {
        // Only the low 16 bits count: many I/O decoders wire the upper half to 0.
        PrintLine("I/O", data & 0xFFFFFFFC, (val0 & 0x0000FFFC) + 4);
        return;
    }
    PrintLine(rom ? "BIOS" : "MEMORY", data & 0xFFFFFFF0, (val0 & 0xFFFFFFF0) + 0x10);
}

void DisplayWindow(uint16_t bus, uint16_t dev, uint16_t m)
{
    for (uint16_t reg = BAR0_REG; reg < BAR0_REG + 4 * PLAIN_BARS; reg += 4)
        SizeRegister(reg, bus, dev, m);
    SizeRegister(ROM_REG, bus, dev, m);
}

// While a register holds all ones its window lies at the top of the
// address space, over whatever else is there; with the function's
// decoding off it answers nowhere, as operating systems size them.  The
// command register is read inside the hold, so that what goes back is
// what was there, and written with the status half 0: its error bits
// clear where a 1 is written.  A host bridge keeps its decoding: on some
// chipsets it carries the processor's own way to memory.  Nothing is
// printed until the hold is over (SizeRegister says why).
void DisplayFunctionWindow(uint16_t bus, uint16_t dev, uint16_t fn, uint16_t m, uint16_t layout)
{
    uint16_t regs[PLAIN_BARS + 1];
    uint32_t data[PLAIN_BARS + 1], val[PLAIN_BARS + 1];
    unsigned n = WindowRegisters(layout, regs);
    if (n == 0)
        return;
    bool host = read_dw(CLASS_REG, bus, dev, m, fn) >> 16 == HOST_BRIDGE_CLASS;
    port_hold();
    uint16_t cmd = host ? 0 : uint16_t(read_dw(COMMAND_REG, bus, dev, m, fn));
    if (cmd & DECODING)
        write_dw(COMMAND_REG, cmd & ~DECODING, bus, dev, m, fn);
    for (unsigned i = 0; i < n; i++) {
        data[i] = read_dw(regs[i], bus, dev, m, fn);
        val[i] = ReadBack(regs[i], data[i], bus, dev, m, fn);
    }
    if (cmd & DECODING)
        write_dw(COMMAND_REG, cmd, bus, dev, m, fn);
    port_release();
    for (unsigned i = 0; i < n; i++)
        PrintWindow(regs[i], data[i], val[i]);
}

void DisplayRegisters(uint16_t bus, uint16_t dev, uint16_t m, uint16_t val, uint16_t fn)
{
    uint16_t regmax = val == HEADER_DUMP ? HEADER_SIZE - 1 : CONFIG_SPACE_SIZE - 1;
    for (uint16_t reg = 0; reg < regmax; reg += 4) {
        uint32_t data = read_dw(reg, bus, dev, m, fn);
        printf("\t[%02X] = 0x%08lX\n", reg, (unsigned long)data);
    }
}
