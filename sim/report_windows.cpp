/*
 * Works back from printed window lines to the registers behind them. read_back_for() turns a line
 * and a saved value into the read-back they demand, or refuses the pair; assign() places a card's
 * lines by that test, and exact_wmask() derives writable bits from the result. listing_config()
 * makes up register values from the lines alone.
 */
#include "report_windows.h"

#include <algorithm>

SizedRegs sized_regs(bool all, const ConfigBytes &config)
{
    if (!all)
        return SizedRegs(SIZED.begin(), SIZED.end());
    SizedRegs regs;
    for (unsigned i = 0; i < WindowSizes().size(); i++)
        if (unsigned off = window_offset(config, i))
            regs.push_back(uint8_t(off));
    return regs;
}

bool is_rom_reg(uint8_t reg)
{
    return reg == ROM_REG || reg == BRIDGE_ROM_REG;
}

bool read_back_for(const ReportWindow *w, uint8_t reg, uint32_t saved, uint32_t clearable, ReadBack *rb)
{
    uint32_t kept = saved & ~clearable;  // of saved, what the all-ones write leaves set
    if (!w) {
        *rb = {0xFFFFFFFF, 0};
        return kept == 0;
    }
    if ((w->kind == ReportWindow::ROM) != is_rom_reg(reg))
        return false;
    if (w->kind == ReportWindow::IO) {
        // Size 100 gives bits FF01. Bit 1 and the upper half stay outside the mask, so they may
        // read back as anything.
        if (w->size < 4 || w->size > 0x10000 || w->size % 4 || w->base != (saved & 0xFFFFFFFC))
            return false;
        *rb = {0x0000FFFD, (~(w->size - 4) & 0xFFFC) | 1};
    } else {
        // Size 1000 gives bits FFFFF000. Size 0 passes and wraps round to bits of 0.
        if (w->size % 0x10 || w->base != (saved & 0xFFFFFFF0))
            return false;
        *rb = {w->kind == ReportWindow::ROM ? 0xFFFFFFF0u : 0xFFFFFFF1u, ~(w->size - 0x10) & 0xFFFFFFF0};
    }
    // A kept bit that the line says reads back 0 rules the pair out: with nothing clearable, saved
    // FEB00800 cannot give a memory size of 1000.
    return (kept & rb->mask & ~rb->bits) == 0;
}

bool gives_line(const ReportWindow *w, const ReadBack &rb, uint32_t val)
{
    return (val & rb.mask) == rb.bits && (val != 0 || !w);
}

uint32_t exact_wmask(const ReportWindow *w, const ReadBack &rb, uint32_t saved)
{
    // Saved FEB00000 with bits FFFFF000 needs the mask 014FF000.
    uint32_t val = saved | rb.bits;
    if (w && val == 0)
        val = w->kind == ReportWindow::MEMORY ? 0x8 : 0x1;
    return val & ~saved;
}

std::vector<const ReportWindow *> assign(const std::vector<ReportWindow> &lines, const ConfigBytes &config,
                                         const SizedRegs &sized, std::vector<const ReportWindow *> *unplaced)
{
    size_t n = sized.size(), k = lines.size();
    auto fits = [&](size_t r, size_t l) {
        ReadBack rb;
        return read_back_for(&lines[l], sized[r], get_dword(config, sized[r]), secondary_error_bits(config, sized[r]),
                             &rb);
    };
    // best[r][l] is the most lines from l on that registers from r on can take. Filling from the
    // end has the entries it needs ready.
    std::vector<std::vector<size_t>> best(n + 1, std::vector<size_t>(k + 1, 0));
    for (size_t r = n; r-- > 0;)
        for (size_t l = k; l-- > 0;)
            best[r][l] = std::max({best[r + 1][l], best[r][l + 1],
                                   fits(r, l) ? 1 + best[r + 1][l + 1] : 0});
    std::vector<const ReportWindow *> line_of(n);
    size_t r = 0, l = 0;
    while (l < k) {
        // Taking a fit before skipping a register is what gives the earliest one. Registers passed
        // over keep a null pointer.
        if (r < n && fits(r, l) && best[r][l] == 1 + best[r + 1][l + 1])
            line_of[r++] = &lines[l++];
        else if (r < n && best[r][l] == best[r + 1][l])
            r++;
        else
            unplaced->push_back(&lines[l++]);
    }
    return line_of;
}

void listing_config(const std::vector<ReportWindow> &windows, const SizedRegs &sized, ConfigBytes &config)
{
    auto rom = std::find_if(sized.begin(), sized.end(), is_rom_reg);
    // Counts the registers before the ROM register as base address registers, so the ROM register
    // must come last.
    size_t bars = size_t(rom - sized.begin()), bar = 0;
    for (size_t l = 0; l < windows.size(); l++) {
        const ReportWindow &w = windows[l];
        bool is_rom = w.kind == ReportWindow::ROM;
        if (is_rom ? rom == sized.end() : bar == bars)
            continue;  // fits no register, as the listing's fit will say
        bool upper = l > 0 && w.kind == ReportWindow::IO && w.size == 4 &&
                     windows[l - 1].kind == ReportWindow::MEMORY;
        bool lower = l + 1 < windows.size() && w.kind == ReportWindow::MEMORY &&
                     windows[l + 1].kind == ReportWindow::IO && windows[l + 1].size == 4;
        uint32_t type = lower ? 4 : w.kind == ReportWindow::IO && !upper ? 1 : 0;
        set_dword(config, is_rom ? *rom : sized[bar++], w.base | type);
    }
}
