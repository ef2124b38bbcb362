// "restart" on the BIOS path.  Each way of resetting a PC is tried in
// turn, the standard one first, each given a moment to take effect:
//   1. the keyboard controller's reset pulse (command FEh at port 64h), as
//      every PC/AT-compatible BIOS and DOS restart does; a board without a
//      keyboard controller, or whose USB legacy emulation ignores the
//      command, does not reset by it;
//   2. the chipset's reset control register at port CF9h, where the host
//      bridge says the chipset has it (below);
//   3. the fast reset of port 92h (System Control Port A, bit 0), which
//      restarts the processor on nearly every chipset since the PS/2;
//   4. a triple fault: the processor, with no interrupt table to go to,
//      shuts down, which most chipsets turn into a reset.
// Before the last, the screen and COM1 say to press the reset button: a
// processor that shuts down without a reset runs nothing more.
#include "bios.h"
#include "config_access.h"
#include "config_regs.h"
#include "ports.h"
#include "session.h"

namespace {

const uint16_t KBC_STATUS = 0x64;
const uint8_t KBC_INPUT_FULL = 0x02, KBC_PULSE_RESET = 0xFE;
// A status of all ones: no keyboard controller answers there.
const uint8_t NO_KBC = 0xFF;
const unsigned KBC_WAIT_READS = 0x10000;

// The reset control register of Intel's PIIX and ICH families and of AMD's
// south bridges: SYS_RST (bit 1) makes the reset a full one, and a rising
// RST_CPU (bit 2) starts it.  A byte access there is no dword access to
// 0xCF8, so a mechanism #1 host bridge does not take it for
// CONFIG_ADDRESS and passes it on to the south bridge.
const uint16_t RESET_CONTROL = 0xCF9;
const uint8_t SYS_RST = 0x02, RST_CPU = 0x04;

const uint16_t SYSTEM_CONTROL_A = 0x92;
const uint8_t FAST_RESET = 0x01;

// The host bridge at 00:00.0 (mechanism #1) and whether the chipset it
// belongs to resets at CF9h.  Intel's from the 430FX on pair with a PIIX,
// PIIX3, PIIX4 or ICH, and AMD's own root complexes (K8 and later) with
// AMD's south bridges and FCH, which all have the reset control register
// there.  Left out: Intel's bridges of the mechanism #2 era, the 82424ZX
// (Saturn), 82434LX/NX (Mercury, Neptune), 82425EX and 82450 (Orion),
// which pair with the SIO, ESC or SIO.A, where CF9h is the Turbo-Reset
// Control register or nothing documented, sitting between the mechanism #2
// enable register (CF8h) and forward register (CFAh); and AMD's 751/761/762
// (devices 70xxh), which pair with VIA's south bridges or AMD's 756/766/
// 768 as often as not.  Every other host bridge, and one that does not
// answer mechanism #1, is left alone.
bool ResetsAtCf9()
{
    uint32_t id = read_dw(0, 0, 0, 1);
    uint16_t vendor = uint16_t(id), device = uint16_t(id >> 16);
    if (vendor == VENDOR_INTEL)
        return device != INTEL_82424 && device != INTEL_82434 && device != INTEL_82425EX && device != INTEL_82450;
    return vendor == VENDOR_AMD && (device & 0xFF00) != 0x7000;
}

// A moment for a reset to take: reads of port 61h (System Control Port B,
// read-only), each of which takes a microsecond or more on the ISA or LPC
// side of the chipset.
const uint16_t SYSTEM_CONTROL_B = 0x61;
const unsigned SETTLE_READS = 50000;

void Settle()
{
    for (unsigned i = 0; i < SETTLE_READS; i++)
        port_in8(SYSTEM_CONTROL_B);
}

void KeyboardControllerPulse()
{
    uint8_t status = port_in8(KBC_STATUS);
    if (status == NO_KBC)
        return;
    for (unsigned reads = 0; reads < KBC_WAIT_READS && (status & KBC_INPUT_FULL); reads++)
        status = port_in8(KBC_STATUS);
    port_out8(KBC_STATUS, KBC_PULSE_RESET);
    Settle();
}

void ChipsetReset()
{
    if (!ResetsAtCf9())
        return;
    port_out8(RESET_CONTROL, SYS_RST);
    port_out8(RESET_CONTROL, SYS_RST | RST_CPU);
    Settle();
}

// Bit 1 of the port is the A20 gate, kept as it is.
void FastReset()
{
    uint8_t val = port_in8(SYSTEM_CONTROL_A);
    if (val == 0xFF)
        return;  // nothing answers there
    port_out8(SYSTEM_CONTROL_A, val & uint8_t(~FAST_RESET));
    port_out8(SYSTEM_CONTROL_A, val | FAST_RESET);
    Settle();
}

const char PRESS_RESET[] =
    "\r\nThis PC did not restart when asked: press its reset button, or turn it off and on.\r\n";

}  // namespace

void boot_restart()
{
    KeyboardControllerPulse();
    ChipsetReset();
    FastReset();
    boot_write(PRESS_RESET, sizeof PRESS_RESET - 1);
    triple_fault();
}
