// What a window line of a report says of its register: the read-back of
// the all-ones write, the writable bits that give the line, and the
// register each of a card's window lines belongs to.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "config_regs.h"
#include "device.h"
#include "report_reader.h"

// The registers the window listing sizes, in its order: the six base
// address registers and the expansion ROM register of every card.
const std::array<uint8_t, PLAIN_BARS + 1> SIZED = {BAR0_REG, BAR0_REG + 4, BAR0_REG + 8, BAR0_REG + 12,
                                                    BAR0_REG + 16, BAR0_REG + 20, ROM_REG};
using SizedRegs = std::vector<uint8_t>;

// What a listing sized of a function: the registers above, or, in the
// whole-machine listing (all), the base address registers and the
// expansion ROM register of its header layout (none of a layout the tool
// does not know).
SizedRegs sized_regs(bool all, const ConfigBytes &config);

// The expansion ROM register of a plain header or of a bridge's, whose
// window lines say BIOS.
bool is_rom_reg(uint8_t reg);

// What a window line says of its register's read-back after the all-ones
// write: the bits under mask are bits.  The line's base is the saved value
// less its low bits; the size, which the tool makes from the complement of
// the read-back, gives bits 2-15 of an I/O read-back (bit 0 set) and bits
// 4-31 of a memory (bit 0 clear) or ROM read-back.  No line means a read-back
// of 0.  False where no read-back of a register holding saved gives that
// line: a bit set in saved is still set after the all-ones write, but for
// the bits of clearable, which a written 1 clears.
struct ReadBack {
    uint32_t mask, bits;
};

bool read_back_for(const ReportWindow *w, uint8_t reg, uint32_t saved, uint32_t clearable, ReadBack *rb);
bool gives_line(const ReportWindow *w, const ReadBack &rb, uint32_t val);

// The fewest writable bits that give the line: those the read-back has
// and the saved value lacks.  A memory or ROM line of size 0 needs one set
// bit below bit 4: the prefetchable bit, or the ROM's enable bit.
uint32_t exact_wmask(const ReportWindow *w, const ReadBack &rb, uint32_t saved);

// The card's window lines in register order: the assignment to sized that
// places the most lines, each where it fits, the earliest register first.
std::vector<const ReportWindow *> assign(const std::vector<ReportWindow> &lines, const ConfigBytes &config,
                                         const SizedRegs &sized, std::vector<const ReportWindow *> *unplaced);

// Where no dump shows a card's sized registers: the values that give its
// window lines, in the registers the lines fill in order (a ROM line the
// ROM register).  A memory line with an I/O line of 4 ports after it is
// taken for a 64-bit window, whose upper dword reads back all ones.
void listing_config(const std::vector<ReportWindow> &windows, const SizedRegs &sized, ConfigBytes &config);
